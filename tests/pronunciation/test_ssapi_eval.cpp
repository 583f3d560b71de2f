#include "fakes/fake_ssapi_service.h"
#include "fakes/raw_tcp_server.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "fakes/test_support.h"
#include "pronunciation/ssapi_eval.h"

#include <QtTest>

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class TestSsapiEval : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void core_and_audio_type_data();
    void core_and_audio_type();
    void answer_mapping_data();
    void answer_mapping();
    void assessment_through_fake();
    void endpoint_choice_data();
    void endpoint_choice();
    void public_ip_unreachable();
    void scripted_faults_data();
    void scripted_faults();

private:
    // Writes a small recording into the test's folder and returns its path, which stays valid
    // until cleanup removes the folder.
    QString take(const QString &name = QStringLiteral("take.wav"));
    // These fixtures are rebuilt by init and released by cleanup around every test row, so request
    // counts and recorded pauses never carry over.
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeSsapiService> ssapi_;
    std::unique_ptr<EndpointOverrides> endpoints_;
    std::unique_ptr<FastServiceClock> clock_;
};

// The order matters: the fake service must exist before the overrides, which need its addresses,
// and before the settings, which copy its credentials.
void TestSsapiEval::init()
{
    home_ = std::make_unique<TempHome>();
    dir_ = std::make_unique<QTemporaryDir>();
    ssapi_ = std::make_unique<FakeSsapiService>();
    // Only the production endpoint leads to the fake. The trial endpoint points to a closed
    // address, so a request sent there by mistake fails instead of passing unnoticed.
    endpoints_ = std::make_unique<EndpointOverrides>(
        QMap<QString, QString>{{ssapi_eval::PRODUCTION_ID, QString::fromStdString(ssapi_->server.url(""))},
                               {ssapi_eval::TRIAL_ID, closed_base()},
                               {ssapi_eval::PUBLIC_IP_ID, QString::fromStdString(ssapi_->ipify.url(""))}});
    clock_ = std::make_unique<FastServiceClock>(0.05);
    put_settings({{"aliyun_app_id", ssapi_->app_id},
                  {"aliyun_app_secret", ssapi_->app_secret},
                  {"aliyun_user_id", ssapi_->user_id},
                  {"aliyun_endpoint", "production"}});
}

// Releases in the reverse order of init, so the overrides are gone before the service whose
// addresses they hold.
void TestSsapiEval::cleanup()
{
    clock_.reset();
    endpoints_.reset();
    ssapi_.reset();
    dir_.reset();
    home_.reset();
}

QString TestSsapiEval::take(const QString &name)
{
    const QString path = dir_->filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The length is passed explicitly because the text contains zero bytes, and a plain C string
    // would end at the first one. The content need not be playable, as the tests only compare
    // bytes.
    f.write(QByteArray("RIFF\x24\0\0\0WAVEdata-bytes-of-a-take", 30));
    return path;
}

// A reference without inner spaces is scored as a word. Longer text is a sentence, unless it ends
// with a sentence mark or has more than ten words, which makes it a passage.
void TestSsapiEval::core_and_audio_type_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("core");
    QTest::newRow("contraction") << "don't"
                                 << "en.word.score";
    // The outer spaces are trimmed before words are counted, and a hyphen does not split a word.
    QTest::newRow("hyphenated word") << " well-known "
                                     << "en.word.score";
    // Empty text has no inner space either and takes the word core rather than causing an error.
    QTest::newRow("empty") << ""
                           << "en.word.score";
    QTest::newRow("short line") << "How are you"
                                << "en.sent.score";
    QTest::newRow("question mark") << "How are you?"
                                   << "en.pred.score";
    // Chinese full-width punctuation ends a sentence just as the ASCII marks do.
    QTest::newRow("full-width mark") << "How are you。"
                                     << "en.pred.score";
    // Together with the next row this fixes the limit: eleven words change the core even without
    // an end mark, ten do not.
    QTest::newRow("eleven words") << "one two three four five six seven eight nine ten eleven"
                                  << "en.pred.score";
    QTest::newRow("ten words") << "one two three four five six seven eight nine ten"
                               << "en.sent.score";
}

void TestSsapiEval::core_and_audio_type()
{
    QFETCH(QString, reference);
    QFETCH(QString, core);
    QCOMPARE(ssapi_eval::core_type(reference), core);
}

void TestSsapiEval::answer_mapping_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected"); // "pron/acc/flu/comp text" or the failure
    // An accuracy of 0 counts as absent and is replaced by pron, 65. Fluency may be a number or an
    // object, in which case its overall is taken. 81.64 is rounded to 81.6.
    QTest::newRow("fluency as object, pron for missing accuracy") << QByteArray(
        R"({"result":{"overall":81.64,"accuracy":0,"pron":65,"fluency":{"overall":72},"integrity":100,"rec":"hi"}})")
                                                                  << "81.6/65/72/100 hi";
    // Only real JSON numbers count, so "90", "80" and null all become 0 while 70.06 becomes 70.1.
    // Without rec the text comes from refText.
    QTest::newRow("scores given as text count as 0") << QByteArray(
        R"({"result":{"overall":"90","accuracy":70.06,"fluency":"80","integrity":null,"refText":"ref"}})")
                                                     << "0/70.1/0/0 ref";
    // The expected string ends in a space because the text placed after it is empty.
    QTest::newRow("no text at all") << QByteArray(R"({"result":{"overall":50}})") << "50/0/0/0 ";
    // When both fields are present, error takes precedence over err_msg.
    QTest::newRow("service error") << QByteArray(R"({"error":"audio too short","err_msg":"x"})")
                                   << "评测失败：audio too short";
    QTest::newRow("service err_msg") << QByteArray(R"({"err_msg":"warrant expired"})")
                                     << "评测失败：warrant expired";
    QTest::newRow("neither, Chinese kept")
        << QByteArray(R"({"status":"失败"})") << "评测失败：{\"status\":\"失败\"}";
    QTest::newRow("not an object") << QByteArray("[1]") << "评测返回格式异常";
}

void TestSsapiEval::answer_mapping()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);
    QString got;
    // If map_answer throws, got stays empty and the failure text is compared instead. A mapped
    // answer is never empty, since the format always contains its slashes.
    const QString failure = failure_of([&] {
        const AssessmentResult r = ssapi_eval::map_answer(Json::parse(answer.toStdString()));
        QCOMPARE(r.source, QStringLiteral("aliyun"));
        QVERIFY(!r.word_details);
        got = QStringLiteral("%1/%2/%3/%4 %5")
                  .arg(r.pronunciation)
                  .arg(r.accuracy)
                  .arg(r.fluency)
                  .arg(r.completeness)
                  .arg(r.text);
    });
    QCOMPARE(got.isEmpty() ? failure : got, expected);
}

// Warrant, then the multipart evaluation: what the service checks arrives as it expects.
void TestSsapiEval::assessment_through_fake()
{
    // The upper-case extension shows that the file name is sent unchanged while the audio type
    // derived from it is lower-cased.
    const QString path = take(QStringLiteral("take.MP3"));
    const AssessmentResult r = ssapi_eval::assess(path, QStringLiteral("How are you"));
    const auto seen = ssapi_->seen();
    // The fake notes here what it found wrong with a request. It is checked first because it
    // explains a failure better than the single fields below.
    QCOMPARE(QString::fromStdString(seen.problem), QString());
    QCOMPARE(seen.client_ip, ssapi_->public_ip);
    QCOMPARE(seen.core, std::string("en.sent.score"));
    QCOMPARE(seen.audio_name, std::string("take.MP3"));
    QCOMPARE(seen.audio_type, std::string("audio/mp3"));
    // The upload must match the file byte for byte, including the zero bytes written by take.
    QCOMPARE(QByteArray::fromStdString(seen.audio), read_all(path));
    // A missing path yields null here, so a wrongly nested reference text shows up as a failed
    // comparison.
    QCOMPARE(seen.description.value(Json::json_pointer("/start/param/request/refText"), Json()),
             "How are you");
    QCOMPARE(r.pronunciation, 81.6);
    QCOMPARE(r.accuracy, 78.4);
    QCOMPARE(r.fluency, 72.0);
    QCOMPARE(r.completeness, 100.0);
    QCOMPARE(r.text, QStringLiteral("how are you"));
    // The service's own fields stay available in detail under their original names, next to the
    // mapped scores.
    QCOMPARE(r.detail.value(QStringLiteral("integrity")).toInt(), 100);
}

void TestSsapiEval::endpoint_choice_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("trial");
    QTest::newRow("production") << "production" << false;
    QTest::newRow("trial") << "trial" << true;
    QTest::newRow("unknown value means production") << "staging" << false;
}

void TestSsapiEval::endpoint_choice()
{
    QFETCH(QString, setting);
    QFETCH(bool, trial);
    // A second fake takes the trial endpoint, which init left closed. Counting requests on both
    // proves that the recording went to the chosen one and not to the other as well.
    FakeSsapiService other;
    endpoints_->set(ssapi_eval::TRIAL_ID, QString::fromStdString(other.server.url("")));
    put_settings({{"aliyun_endpoint", setting.toStdString()}});
    ssapi_eval::assess(take(), QStringLiteral("hello"));
    QCOMPARE(other.eval_requests.load(), trial ? 1 : 0);
    QCOMPARE(ssapi_->eval_requests.load(), trial ? 0 : 1);
}

void TestSsapiEval::public_ip_unreachable()
{
    endpoints_->set(ssapi_eval::PUBLIC_IP_ID, closed_base());
    ssapi_eval::assess(take(), QStringLiteral("hello"));
    QCOMPARE(ssapi_->seen().client_ip, std::string("0.0.0.0"));
    QCOMPARE(QString::fromStdString(ssapi_->seen().problem), QString());
}

// Failures fall into two groups. Refusals and malformed answers are reported at once, while
// dropped connections, time-outs and 5xx replies are tried up to four times. The first retry
// follows immediately and the next two wait 2 and 4 seconds, which is why four tries leave only
// two pauses.
void TestSsapiEval::scripted_faults_data()
{
    QTest::addColumn<int>("auth_status");
    QTest::addColumn<QByteArray>("auth_body");
    QTest::addColumn<QList<int>>("eval_statuses");
    QTest::addColumn<QByteArray>("eval_body");
    QTest::addColumn<QString>("route");    // "fake", "reset", "slow"
    QTest::addColumn<QString>("expected"); // whole message, or its start before "…"
    QTest::addColumn<int>("eval_requests");
    QTest::addColumn<QList<int>>("pauses_ms");
    const QList<int> none;
    // A refused warrant ends the assessment before any audio is sent, hence zero evaluation
    // requests.
    QTest::newRow("warrant refused") << 200 << QByteArray(R"({"code":1001,"msg":"app not exist"})") << none
                                     << QByteArray() << "fake"
                                     << "授权失败：app not exist" << 0 << none;
    QTest::newRow("warrant refused without text")
        << 200 << QByteArray(R"({"code":7})") << none << QByteArray() << "fake"
        << "授权失败：未知错误" << 0 << none;
    QTest::newRow("warrant HTTP 403") << 403 << QByteArray("forbidden") << none << QByteArray() << "fake"
                                      << "授权服务返回 HTTP 403: forbidden" << 0 << none;
    QTest::newRow("warrant not JSON") << 200 << QByteArray("<html>") << none << QByteArray() << "fake"
                                      << "授权服务返回非 JSON：<html>" << 0 << none;
    QTest::newRow("no warrant id") << 200 << QByteArray(R"({"code":0,"data":{}})") << none << QByteArray()
                                   << "fake"
                                   << "授权服务未返回 warrant_id" << 0 << none;
    // Authorisation follows the same retry plan as evaluation. The tries never reach the fake, so
    // they are counted on the resetting server instead.
    QTest::newRow("authorisation connection reset")
        << 200 << QByteArray() << none << QByteArray() << "reset"
        << "无法连接阿里云授权服务：…" << 0 << QList<int>{2000, 4000};
    // One 503 is followed by an immediate retry that succeeds: two requests and no pause. "<no
    // failure>" is what failure_of returns when nothing was thrown.
    QTest::newRow("busy once, then scored")
        << 200 << QByteArray() << QList<int>{503} << QByteArray() << "fake"
        << "<no failure>" << 2 << none;
    // The four different codes show that each of them is retried and that the message names the
    // last one, 504.
    QTest::newRow("busy on every try")
        << 200 << QByteArray() << QList<int>{503, 502, 500, 504} << QByteArray() << "fake"
        << "无法连接阿里云评测服务：重试 3 次后仍返回 HTTP 504" << 4 << QList<int>{2000, 4000};
    QTest::newRow("evaluation time-out") << 200 << QByteArray() << none << QByteArray() << "slow"
                                         << "无法连接阿里云评测服务：…" << 4 << QList<int>{2000, 4000};
    // A 4xx reply is final, so there is one request and no pause.
    QTest::newRow("evaluation HTTP 400") << 200 << QByteArray() << QList<int>{400} << QByteArray() << "fake"
                                         << "评测服务返回 HTTP 400: <html>busy</html>" << 1 << none;
    QTest::newRow("evaluation not JSON") << 200 << QByteArray() << none << QByteArray("oops") << "fake"
                                         << "评测服务返回非 JSON：oops" << 1 << none;
    QTest::newRow("evaluation error")
        << 200 << QByteArray() << none << QByteArray(R"({"error":"audio too short"})") << "fake"
        << "评测失败：audio too short" << 1 << none;
}

void TestSsapiEval::scripted_faults()
{
    QFETCH(int, auth_status);
    QFETCH(QByteArray, auth_body);
    QFETCH(QList<int>, eval_statuses);
    QFETCH(QByteArray, eval_body);
    QFETCH(QString, route);
    QFETCH(QString, expected);
    QFETCH(int, eval_requests);
    QFETCH(QList<int>, pauses_ms);
    FakeSsapiService::Script script;
    script.auth_status = auth_status;
    script.auth_body = auth_body.toStdString();
    // The statuses are used up in order, one for each request. After the last one the fake answers
    // normally, as the row with a single 503 relies on.
    script.eval_statuses.assign(eval_statuses.begin(), eval_statuses.end());
    script.eval_body = eval_body.toStdString();
    ssapi_->script(script);
    RawTcpServer reset;
    if (route == QLatin1String("reset"))
        endpoints_->set(ssapi_eval::PRODUCTION_ID, QString::fromStdString(reset.base()));
    // While hold is set the fake keeps its evaluation answer back, so the client runs into its own
    // time-out.
    ssapi_->hold = route == QLatin1String("slow");
    const QString path = take();
    // Pauses recorded before this point are dropped, so the list below belongs to this assessment
    // alone.
    clock_->clear();

    const QString message = failure_of([&] { ssapi_eval::assess(path, QStringLiteral("How are you")); });
    // Released before the checks, because a failing check returns from the function at once.
    ssapi_->hold = false;
    // A trailing "…" stands for network error text that varies between systems. The fixed start
    // must match, and the size test demands at least two more characters, so a message without a
    // reason fails.
    if (expected.endsWith(QStringLiteral("…")))
        QVERIFY2(message.startsWith(expected.chopped(1)) && message.size() > expected.size(),
                 qPrintable(message));
    else
        QCOMPARE(message, expected);
    // Error text is shown to users and quotes server replies, so the app secret must not appear in
    // it, whichever fault occurred.
    QVERIFY2(!message.contains(QString::fromStdString(ssapi_->app_secret)), qPrintable(message));
    QCOMPARE(ssapi_->eval_requests.load(), eval_requests);
    // One first try and three retries, each on a new connection.
    if (route == QLatin1String("reset"))
        QCOMPARE(reset.connections(), 4);
    QList<int> pauses;
    for (const auto p : clock_->pauses())
        pauses.append(int(p.count()));
    // Comparing the whole list checks the number, the length and the order of the waits, in
    // milliseconds.
    QCOMPARE(pauses, pauses_ms);
}

QTEST_GUILESS_MAIN(TestSsapiEval)
#include "test_ssapi_eval.moc"
