/*
 * Tests the download of a word's pronunciation from Youdao against a local server that takes the
 * place of the site. A test scripts the server's next answer through answer_, calls
 * youdao_voice::speak and then compares what the server recorded, or the failure message, with the
 * expected values. The handler runs on a server thread, so the script and the records share one
 * mutex. Each failure must also end quickly, reveal no address and leave the cache empty.
 */
#include "fakes/loopback_server.h"
#include "fakes/test_support.h"
#include "fakes/reset_server.h"
#include "fakes/temp_home.h"
#include "fakes/tts_env.h"
#include "learning/speech/youdao_voice.h"
#include "utils/app_error.h"

#include <QtTest>

#include <mutex>

namespace {

// Compared in full with the header received, so a change to the string sent by the code under test
// has to be made here too.
const std::string USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/120.0.0.0 Safari/537.36";

} // namespace

// The dictionary site's voice path: it answers only with the query it documents (type, then
// audio) and with a browser's User-Agent and its own root as Referer, as the site does for hot
// links; the answer is scripted.
class TestYoudaoVoice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void word_is_fetched_with_query_and_headers_data();
    void word_is_fetched_with_query_and_headers();
    void faults_data();
    void faults();

private:
    TempHome home_;
    LoopbackServer site_;
    // Used for the "reset" fault, where the connection breaks off instead of delivering an answer.
    ResetServer reset_;
    Endpoints endpoints_;
    std::mutex mutex_;
    // What the site does next: one of the words known to the handler, or an HTTP status number.
    std::string answer_ = "mp3";
    std::string target_, type_, audio_;
    // Collected here because the handler runs on a server thread; the test compares the list after
    // the download.
    QStringList violations_;
};

void TestYoudaoVoice::initTestCase()
{
    site_.http.Get("/dictvoice", [this](const httplib::Request &req, httplib::Response &res) {
        std::string answer;
        {
            std::lock_guard lock(mutex_);
            // target keeps the percent-encoding as sent, while get_param_value() returns decoded
            // values. The test needs both to check encoding and meaning.
            target_ = req.target;
            type_ = req.get_param_value("type");
            audio_ = req.get_param_value("audio");
            // rfind() with position 0 can match only at the start, so this demands that type comes
            // first in the query.
            if (req.target.rfind("/dictvoice?type=", 0) != 0 || req.target.find("&audio=") == std::string::npos)
                violations_ << QStringLiteral("query order");
            if (type_ != "0" && type_ != "1")
                violations_ << QStringLiteral("type");
            if (req.get_header_value("User-Agent") != USER_AGENT)
                violations_ << QStringLiteral("User-Agent");
            if (req.get_header_value("Referer") != site_.url("/"))
                violations_ << QStringLiteral("Referer");
            // Copied so that the lock is released before answering; the slow answer sleeps for 900
            // ms.
            answer = answer_;
        }
        if (answer == "mp3")
            res.set_content(fake_mp3(3000).toStdString(), "audio/mpeg");
        else if (answer == "small")
            res.set_content(fake_mp3(500).toStdString(), "audio/mpeg");
        else if (answer == "html")
            res.set_content(std::string(5000, '<'), "text/html");
        else if (answer == "empty")
            res.status = 200;
        else if (answer == "slow") {
            // Longer than the 400 ms that init() passes to quick_timings(), so the client gives up
            // reading first.
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            res.set_content(fake_mp3(3000).toStdString(), "audio/mpeg");
        } else {
            // Any other text must be a number, since std::stoi throws otherwise. "reset" and
            // "refused" do not get here, as faults() points the client elsewhere. The body of 3000
            // bytes is above the minimum size, which leaves the status as the reason for refusal.
            res.status = std::stoi(answer);
            res.set_content(std::string(3000, 'e'), "text/html");
        }
    });
    site_.start();
}

void TestYoudaoVoice::init()
{
    // Several rows ask for "hello"; a file left by one would be returned without any request.
    QDir(home_.data(QStringLiteral("tts_cache"))).removeRecursively();
    tts_common::set_timings(quick_timings(400));
    // Restores the address after a fault row has pointed it at another port.
    endpoints_.set({{QStringLiteral("youdao_voice"), QString::fromStdString(site_.url(""))}});
    std::lock_guard lock(mutex_);
    answer_ = "mp3";
    violations_.clear();
}

void TestYoudaoVoice::word_is_fetched_with_query_and_headers_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("accent");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("american") << "Hello" << "us" << "0" << "Hello";
    // The accent becomes the type, "us" 0 and "uk" 1, and a blank must travel as %20, not as a
    // plus sign.
    QTest::newRow("british, blank") << "ice cream" << "uk" << "1" << "ice%20cream";
    // Unencoded, the ampersand would end the audio value after "a" and the site would pronounce
    // the wrong word.
    QTest::newRow("reserved characters") << "a&b=c?" << "us" << "0" << "a%26b%3Dc%3F";
}

void TestYoudaoVoice::word_is_fetched_with_query_and_headers()
{
    QFETCH(QString, word);
    QFETCH(QString, accent);
    QFETCH(QString, type);
    QFETCH(QString, encoded);
    const QString path = youdao_voice::speak(word, accent);
    QCOMPARE(QFileInfo(path).fileName(),
             tts_common::cache_name(QStringLiteral("youdao_%1_").arg(accent), word, QStringLiteral(".mp3")));
    // The 3000 bytes sent by the server must arrive in the cache complete.
    QCOMPARE(QFileInfo(path).size(), 3000);
    std::lock_guard lock(mutex_);
    QCOMPARE(violations_, QStringList());
    QCOMPARE(QString::fromStdString(type_), type);
    QCOMPARE(QString::fromStdString(audio_), word);
    QCOMPARE(QString::fromStdString(target_), QStringLiteral("/dictvoice?type=%1&audio=%2").arg(type, encoded));
}

void TestYoudaoVoice::faults_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("time-out") << "slow" << "有道发音下载失败：网络请求超时（读取数据超时）";
    QTest::newRow("reset") << "reset" << "有道发音下载失败：网络连接中断";
    QTest::newRow("refused") << "refused" << "有道发音下载失败：无法连接到服务器，请检查网络连接";
    QTest::newRow("404") << "404" << "有道发音下载失败：服务器返回错误（HTTP 404）";
    QTest::newRow("502") << "502" << "有道发音下载失败：服务器返回错误（HTTP 502）";
    QTest::newRow("under 1024 bytes") << "small" << "有道发音返回文件异常";
    // 5000 bytes pass the size limit, so it takes a look at the answer itself to refuse the page.
    QTest::newRow("error page with 200") << "html" << "有道发音返回文件异常";
    QTest::newRow("empty body") << "empty" << "有道发音返回文件异常";
}

void TestYoudaoVoice::faults()
{
    QFETCH(QString, answer);
    QFETCH(QString, message);
    // These two faults happen below HTTP, so the client is sent to another port instead of having
    // the site script them.
    if (answer == QLatin1String("reset"))
        endpoints_.set({{QStringLiteral("youdao_voice"), QStringLiteral("http://127.0.0.1:%1").arg(reset_.port())}});
    else if (answer == QLatin1String("refused"))
        endpoints_.set({{QStringLiteral("youdao_voice"), closed_http()}});
    {
        std::lock_guard lock(mutex_);
        answer_ = answer.toStdString();
    }
    QElapsedTimer clock;
    clock.start();
    const QString got = failure_of([] { youdao_voice::speak(QStringLiteral("hello")); });
    QCOMPARE(got, message);
    // Bounds the whole call, including any further attempts after the first failure.
    QVERIFY(clock.elapsed() < 3000);
    QVERIFY(!got.contains(QLatin1String("127.0.0.1")));
    // A refused answer must not stay behind, or the next request for the word could play it.
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
}

QTEST_MAIN(TestYoudaoVoice)
#include "test_youdao_voice.moc"
