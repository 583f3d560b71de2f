/*
 * Exercises the two xfyun recognisers, dictation (rt) and interpretation (si), against one fake
 * server: the signed request they send, how they pick text out of replies, and the messages they
 * give for failures. run() picks the engine by name and returns either the text or the AppError
 * message, so a data row states both outcomes as one string. init() points both service ids at the
 * fake and writes valid credentials; tests then override single settings or an endpoint before the
 * call. cleanup() drops that environment, so the next row starts afresh.
 */
#include "fakes/fake_recognition_services.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "recognition/recognition_xfyun.h"
#include "utils/app_error.h"

#include <QtTest>

using Json = nlohmann::ordered_json;
using audio_samples::Samples;

namespace {

// A fixed UTC moment handed to the clock, since the signed query carries a date and the test
// should not depend on the day it runs.
const QDateTime NOW(QDate(2026, 12, 14), QTime(9, 0, 0), Qt::UTC);

// A sine at half amplitude stays within -0.5 to 0.5, so converting it to 16-bit PCM clips nothing.
// A length of 0.3 s gives 4800 samples.
Samples xfyun_tone(double seconds)
{
    Samples s(size_t(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(std::sin(double(i) * 0.1)) * 0.5f;
    return s;
}

QString run(const QString &engine, const Samples &samples)
{
    try {
        // Anything other than si runs dictation, so rows must spell the engine exactly.
        return engine == QLatin1String("si") ? xfyun_si::recognize_array(samples)
                                             : xfyun_rt::recognize_array(samples);
    } catch (const AppError &e) {
        return e.message();
    }
}

} // namespace

class TestRecognitionXfyun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void signed_request_data();
    void signed_request();
    void answers_data();
    void answers();
    void short_audio_asks_nobody();

private:
    FakeXfyunRecognition fake_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
};

void TestRecognitionXfyun::init()
{
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    // Both engines share one server and are told apart by path: by default /v2/iat for dictation
    // and /v2/si for interpretation.
    endpoints_->set(QString::fromLatin1(xfyun_rt::SERVICE_ID), fake_.server);
    endpoints_->set(QString::fromLatin1(xfyun_si::SERVICE_ID), fake_.server);
    clock_ = std::make_unique<FastServiceClock>(0.05, NOW);
    // The stray blank and newline must be stripped before use: signed_request() expects the bare
    // app id in the body, and a secret that differs is refused with 401.
    put_settings({{"speech_xfyun_app_id", " " + fake_.app_id},
                  {"speech_xfyun_api_key", fake_.api_key},
                  {"speech_xfyun_api_secret", fake_.api_secret + "\n"}});
    fake_.script({});
    fake_.requests = 0;
}

void TestRecognitionXfyun::cleanup()
{
    clock_.reset();
    endpoints_.reset();
    home_.reset();
}

void TestRecognitionXfyun::signed_request_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("path_setting");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("business");
    QTest::newRow("dictation") << "rt"
                               << ""
                               << "/v2/iat"
                               << "rt heard"
                               << QByteArray(R"({"language":"en","domain":"iat","accent":"mandarin"})");
    // The setting lacks a leading slash and the expected path has one, so the engine has to add
    // it.
    QTest::newRow("dictation, path from the settings")
        << "rt"
        << "custom/iat"
        << "/custom/iat"
        << "rt heard" << QByteArray(R"({"language":"en","domain":"iat","accent":"mandarin"})");
    QTest::newRow("interpretation keeps the heard half")
        << "si"
        << ""
        << "/v2/si"
        << "si heard" << QByteArray(R"({"language":"en","domain":"si"})");
}

void TestRecognitionXfyun::signed_request()
{
    QFETCH(QString, engine);
    QFETCH(QString, path_setting);
    QFETCH(QString, path);
    QFETCH(QString, text);
    QFETCH(QByteArray, business);
    // Not written when empty, so the other rows show the default paths. The credentials from
    // init() stay in force beside the new setting, or the call would not succeed.
    if (!path_setting.isEmpty())
        put_settings({{"speech_xfyun_rt_path", path_setting.toStdString()}});
    const Samples samples = xfyun_tone(0.3);
    QCOMPARE(run(engine, samples), text);
    QCOMPARE(fake_.last_path(), path.toStdString());
    // Key names are enough here. That the signature itself holds shows in the reply, since the
    // fake answers a wrong secret with 401.
    QCOMPARE(fake_.last_query_keys(), (std::vector<std::string>{"authorization", "date", "host"}));
    QCOMPARE(fake_.last_content_type(), std::string("application/json"));
    // ordered_json keeps insertion order and dump() writes it out, so the order of the fields is
    // compared as well as their values. The whole clip is expected as base64 PCM in a single body.
    const Json expected = {{"common", {{"app_id", fake_.app_id}}},
                           {"business", Json::parse(business.toStdString())},
                           {"data",
                            {{"audio", audio::to_pcm16(samples).toBase64().toStdString()},
                             {"encoding", "raw"},
                             {"sample_rate", 16000},
                             {"channels", 1},
                             {"language", "en"},
                             {"status", 2}}}};
    QCOMPARE(fake_.last_body().dump(), expected.dump());
}

void TestRecognitionXfyun::answers_data()
{
    // fault picks a change answers() makes before the call, and an empty one leaves the valid
    // setup alone. In the fault rows the status 200 is filler: a refused app id or signature is
    // answered by the fake itself, and the other three get no reply from it.
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("result");
    // Pieces are joined without a separator: the blank in the result is the one that leads the
    // second word.
    QTest::newRow("words of every entry joined")
        << "rt"
        << "" << 200
        << R"({"code":0,"data":{"result":{"ws":[{"cw":[{"w":"Hello"}]},{"cw":[{"w":" world"}]}]}}})"
        << "Hello world";
    // An empty ws list falls back to the text field, which is trimmed on the way out.
    QTest::newRow("result text when no words")
        << "rt"
        << "" << 200 << R"({"code":0,"data":{"result":{"ws":[],"text":" plain "}}})"
        << "plain";
    QTest::newRow("data text") << "rt"
                               << "" << 200 << R"({"code":0,"data":{"text":"flat"}})"
                               << "flat";
    QTest::newRow("no data") << "rt"
                             << "" << 200 << R"({"code":0,"message":"success"})"
                             << "";
    // The cut is at the first bar, so both later parts are dropped, and what is left is trimmed.
    QTest::newRow("interpretation split at the first bar")
        << "si"
        << "" << 200 << R"({"code":0,"data":{"result":{"text":" Hello there|你好|嗨"}}})"
        << "Hello there";
    QTest::newRow("interpretation without a bar")
        << "si"
        << "" << 200 << R"({"code":0,"data":{"result":{"text":" only this "}}})"
        << "only this";
    QTest::newRow("service code") << "rt"
                                  << "" << 200 << R"({"code":10165,"message":"invalid handle"})"
                                  << "讯飞识别失败 10165: invalid handle";
    QTest::newRow("app id refused") << "rt"
                                    << "wrong-app" << 200 << ""
                                    << "讯飞识别失败 10105: illegal access|illegal app_id";
    // Status and body both report a failure here; the HTTP status wins and code 10999 is not
    // mentioned.
    QTest::newRow("status before the code") << "rt"
                                            << "" << 500 << R"({"code":10999,"message":"busy"})"
                                            << "讯飞识别 HTTP 500";
    QTest::newRow("bad signature") << "si"
                                   << "wrong-secret" << 200 << ""
                                   << "讯飞识别 HTTP 401";
    // A server that takes the request but stays silent must be told apart from one that cannot be
    // reached: a timeout here, a failed connection in the next row.
    QTest::newRow("no answer") << "rt"
                               << "silent" << 200 << ""
                               << "讯飞识别网络请求失败：请求超时";
    QTest::newRow("refused") << "rt"
                             << "refused" << 200 << ""
                             << "讯飞识别网络请求失败：连接失败";
    QTest::newRow("no credentials") << "si"
                                    << "no-secret" << 200 << ""
                                    << "未配置讯飞 App ID / API Key / API Secret";
}

void TestRecognitionXfyun::answers()
{
    QFETCH(QString, engine);
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, result);
    fake_.script({status, body.toStdString()});
    if (fault == QLatin1String("wrong-app"))
        put_settings({{"speech_xfyun_app_id", "other-app"}});
    if (fault == QLatin1String("wrong-secret"))
        put_settings({{"speech_xfyun_api_secret", "another-secret"}});
    // Two blanks and not an empty string: a secret with nothing left after trimming has to count
    // as missing.
    if (fault == QLatin1String("no-secret"))
        put_settings({{"speech_xfyun_api_secret", "  "}});
    if (fault == QLatin1String("refused"))
        endpoints_->set(QString::fromLatin1(xfyun_rt::SERVICE_ID), closed_base());
    Gate gate; // declared before the server, so it opens before the server stops
    std::unique_ptr<LoopbackServer> silent;
    if (fault == QLatin1String("silent")) {
        silent = std::make_unique<LoopbackServer>();
        silent->http.Post("/v2/iat", [&gate](const httplib::Request &, httplib::Response &) { gate.wait(); });
        silent->start();
        // Only the dictation id is redirected, so a silent or refused row has to use rt.
        endpoints_->set(QString::fromLatin1(xfyun_rt::SERVICE_ID), *silent);
    }
    const QString outcome = run(engine, xfyun_tone(0.25));
    // Released before the first QCOMPARE, because that macro returns from the function on failure.
    // The handler parked in gate.wait() has to be let go, or stopping the server could wait on it.
    gate.release();
    QCOMPARE(outcome, result);
    // Only the kind of a transport failure is named: never the signed address or a key.
    for (const std::string &secret :
         {fake_.api_key, fake_.api_secret, std::string("127.0.0.1"), std::string("GMT")})
        QVERIFY2(!outcome.contains(QString::fromStdString(secret)), qPrintable(outcome));
}

void TestRecognitionXfyun::short_audio_asks_nobody()
{
    // 0.19 s is 3040 samples, too short to be sent, and gives empty text and not an error.
    QCOMPARE(run(QStringLiteral("rt"), xfyun_tone(0.19)), QString());
    QCOMPARE(run(QStringLiteral("si"), xfyun_tone(0.19)), QString());
    // Read before the next call, which does reach the service and would raise the count.
    QCOMPARE(fake_.requests.load(), 0);
    // 0.2 s is 3200 samples and must be accepted, so a minimum length raised above that would fail
    // here.
    QCOMPARE(run(QStringLiteral("rt"), xfyun_tone(0.2)), QStringLiteral("rt heard"));
}

QTEST_GUILESS_MAIN(TestRecognitionXfyun)
#include "test_recognition_xfyun.moc"
