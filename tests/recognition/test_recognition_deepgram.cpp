/*
 * Checks the Deepgram recogniser against a fake service on the loopback interface: what it sends,
 * how replies and failures become text, and how it falls back to a proxy. Clips from ramp() go
 * through run_deepgram(), which folds a result or an AppError message into one string that a data
 * row can state. The proxy server starts once for the class, while init() and cleanup() rebuild
 * settings, endpoint and clock around every row and zero the counters. The proxy hands requests to
 * the same fake_, so proxied_ counts the detours and fake_.requests the calls the service saw.
 */
#include "fakes/fake_recognition_services.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "recognition/recognition_deepgram.h"
#include "utils/app_error.h"
#include "utils/proxy_discovery.h"

#include <QtTest>

using audio_samples::Samples;

namespace {

// Repeats a climb from -1.0 to 0.99 over 200 samples, so an expected value follows from the index:
// sample 50 is 50 / 100 - 1 = -0.5.
Samples ramp(double seconds)
{
    Samples s(size_t(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(i % 200) / 100.0f - 1.0f;
    return s;
}

QString run_deepgram(const Samples &samples)
{
    try {
        return deepgram_asr::recognize_array(samples);
    } catch (const AppError &e) {
        return e.message();
    }
}

} // namespace

class TestRecognitionDeepgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void request_shape();
    void answers_data();
    void answers();
    void transport_failure_retries_once_through_the_proxy_data();
    void transport_failure_retries_once_through_the_proxy();

private:
    FakeDeepgram fake_;
    LoopbackServer proxy_;
    // Atomic because the proxy's handler raises it on a server thread while the test thread reads
    // and clears it.
    std::atomic<int> proxied_{0};
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
};

void TestRecognitionDeepgram::initTestCase()
{
    // A forward proxy: a request for an absolute address is answered as the service would.
    proxy_.http.Post(R"(http://[^/]+/v1/listen)",
                     [this](const httplib::Request &req, httplib::Response &res) {
                         ++proxied_;
                         fake_.handle(req, res);
                     });
    // Discovery takes only a proxy that answers CONNECT like one.
    proxy_.http.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        // Unhandled sends other methods on to the routes, which is how a POST reaches the handler
        // above.
        if (req.method != "CONNECT")
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 200;
        return httplib::Server::HandlerResponse::Handled;
    });
    proxy_.start();
}

void TestRecognitionDeepgram::init()
{
    home_ = std::make_unique<TempHome>();
    endpoints_ = std::make_unique<EndpointOverrides>();
    endpoints_->set(QString::fromLatin1(deepgram_asr::SERVICE_ID), fake_.server);
    clock_ = std::make_unique<FastServiceClock>(0.05);
    // The blanks around the key have to be stripped before it is sent: request_shape() expects a
    // normal answer with this padded value, while a differing key gets 401.
    put_settings({{"speech_deepgram_api_key", " " + fake_.api_key + " "}});
    fake_.script({});
    fake_.requests = 0;
    proxied_ = 0;
}

void TestRecognitionDeepgram::cleanup()
{
    // Undone in the reverse order of init(), so the temporary home goes last.
    clock_.reset();
    endpoints_.reset();
    home_.reset();
}

void TestRecognitionDeepgram::request_shape()
{
    Samples samples = ramp(0.5);
    samples[7] = 1.5f; // clamped on the way into the file
    QCOMPARE(run_deepgram(samples), QStringLiteral("dg heard"));
    QCOMPARE(fake_.last_query(), std::string("language=en&punctuate=true&diarize=false"));
    const audio::Audio audio = fake_.last_audio();
    QCOMPARE(audio.channels, 1);
    QCOMPARE(audio.sample_rate, 16000);
    QCOMPARE(audio.samples.size(), samples.size());
    // 1.5 is limited to 1.0, scaled by 32767 and read back over 32768, which gives a hair under
    // 1.0 and not a wrapped negative value.
    QCOMPARE(audio.samples[7], 32767.0f / 32768.0f);
    // -0.5 * 32767 is -16383.5 and the cast to qint16 drops the fraction, so -16383 is expected; a
    // converter that rounded to -16384 would fail here.
    QCOMPARE(audio.samples[50], float(qint16(samples[50] * 32767.0f)) / 32768.0f);
}

void TestRecognitionDeepgram::answers_data()
{
    // fault names a change answers() makes before the call; status and body are the scripted
    // reply. With wrong-key the 200 is not what arrives: the fake refuses the key itself, hence
    // 401 in the result.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("result");
    QTest::newRow("no alternatives") << "" << 200 << R"({"results":{"channels":[{"alternatives":[]}]}})"
                                     << "";
    QTest::newRow("no channels") << "" << 200 << R"({"results":{"channels":[]}})"
                                 << "";
    QTest::newRow("key refused") << "wrong-key" << 200 << ""
                                 << "Deepgram 识别 HTTP 401";
    QTest::newRow("server error") << "" << 502 << "<html>bad gateway</html>"
                                  << "Deepgram 识别 HTTP 502";
    QTest::newRow("no key") << "no-key" << 200 << ""
                            << "未配置 Deepgram API Key";
    // Prefix and suffix are matched separately, so this row gets both an empty key and a 0.19 s
    // clip. The expected message shows that the key is checked before the length.
    QTest::newRow("no key, even for short audio") << "no-key-short" << 200 << ""
                                                  << "未配置 Deepgram API Key";
    QTest::newRow("short audio asks nobody") << "short" << 200 << ""
                                             << "";
}

void TestRecognitionDeepgram::answers()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, result);
    fake_.script({status, body.toStdString()});
    if (fault == QLatin1String("wrong-key"))
        put_settings({{"speech_deepgram_api_key", "dg-other"}});
    if (fault.startsWith(QLatin1String("no-key")))
        put_settings({{"speech_deepgram_api_key", ""}});
    const bool short_audio = fault.endsWith(QLatin1String("short"));
    const QString outcome = run_deepgram(ramp(short_audio ? 0.19 : 0.3));
    QCOMPARE(outcome, result);
    if (short_audio || fault == QLatin1String("no-key"))
        QCOMPARE(fake_.requests.load(), 0);
    // The key dg-other from the wrong-key row starts this way, so a message quoting it would be
    // caught, while the normal text "dg heard" does not match.
    QVERIFY(!outcome.contains(QStringLiteral("dg-")));
}

void TestRecognitionDeepgram::transport_failure_retries_once_through_the_proxy_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("proxied");
    QTest::newRow("no proxy: the direct failure, once")
        << ""
        << "Deepgram 识别请求失败：无法连接到服务器，请检查网络连接" << 0;
    QTest::newRow("through the proxy") << "proxy"
                                       << "dg heard" << 1;
    QTest::newRow("proxy down too") << "dead"
                                    << "Deepgram 识别请求失败：无法连接到服务器，请检查网络连接" << 0;
}

void TestRecognitionDeepgram::transport_failure_retries_once_through_the_proxy()
{
    QFETCH(QString, proxy);
    QFETCH(QString, result);
    QFETCH(int, proxied);
    // The direct attempt must fail at this address, so a reply can arrive only by way of the
    // proxy.
    endpoints_->set(QString::fromLatin1(deepgram_asr::SERVICE_ID), closed_base());
    clear_proxy_cache(); // discovery caches its answer; each row configures its own proxy
    if (proxy == QLatin1String("proxy"))
        put_settings({{"network_proxy", QStringLiteral("127.0.0.1:%1").arg(proxy_.port()).toStdString()}});
    else if (proxy == QLatin1String("dead"))
        put_settings(
            {{"network_proxy", QStringLiteral("http://127.0.0.1:%1").arg(closed_port()).toStdString()}});
    QCOMPARE(run_deepgram(ramp(0.3)), result);
    // In the proxy row both counters must be exactly 1, which rules out a second try through the
    // proxy; in the other two both stay 0.
    QCOMPARE(proxied_.load(), proxied);
    QCOMPARE(fake_.requests.load(), proxied);
}

QTEST_GUILESS_MAIN(TestRecognitionDeepgram)
#include "test_recognition_deepgram.moc"
