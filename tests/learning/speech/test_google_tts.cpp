/*
 * Has the Google speech client fetch its audio from an HTTP server inside the test process. The
 * server's handler checks the parameters and headers of a request, records it and replies as
 * answer_ says. It runs on a thread of the server, where Qt Test's checks would not end the test,
 * so it collects broken rules in violations_ and the tests compare the list after speak() has
 * returned. answer_, seen_ and violations_ are shared between the threads and guarded by mutex_.
 */
#include "fakes/loopback_server.h"
#include "fakes/test_support.h"
#include "fakes/reset_server.h"
#include "fakes/temp_home.h"
#include "fakes/tts_env.h"
#include "learning/speech/google_tts.h"
#include "utils/app_error.h"

#include <QtTest>

#include <mutex>

// Google Translate's read-aloud path: it reads at most 100 characters of q per request and
// wants the parameters the translate page sends (client, language, speed, piece index and count,
// text length); every piece comes back as its own MP3.
class TestGoogleTts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void word_is_fetched_with_its_parameters();
    void long_text_goes_in_pieces_of_at_most_100_characters();
    void faults_data();
    void faults();

private:
    // Parameters kept as the text that was sent; one that is absent shows up as an empty string.
    struct Seen {
        std::string q, tl, idx, total, textlen;
    };
    TempHome home_;
    LoopbackServer site_;
    ResetServer reset_;
    Endpoints endpoints_;
    std::mutex mutex_;
    // One of "mp3", "small", "html" and "slow", or an HTTP status such as "429". The values
    // "reset" and "refused" are stored too, but those rows send the client elsewhere and the
    // handler never sees them.
    std::string answer_ = "mp3";
    std::vector<Seen> seen_;
    QStringList violations_;
};

void TestGoogleTts::initTestCase()
{
    site_.http.Get("/translate_tts", [this](const httplib::Request &req, httplib::Response &res) {
        std::string answer;
        int idx = 0;
        {
            std::lock_guard lock(mutex_);
            const auto p = [&](const char *k) { return req.get_param_value(k); };
            seen_.push_back({p("q"), p("tl"), p("idx"), p("total"), p("textlen")});
            const QString q = QString::fromStdString(p("q"));
            if (p("ie") != "UTF-8" || p("client") != "tw-ob" || p("ttsspeed") != "1")
                violations_ << QStringLiteral("fixed parameters");
            // The length is counted in QString units, not in UTF-8 bytes: "Hello" must come with
            // textlen 5.
            if (q.isEmpty() || q.size() > 100 || p("textlen") != std::to_string(q.size()))
                violations_ << QStringLiteral("q/textlen");
            idx = std::atoi(p("idx").c_str());
            // idx counts from 0, so with a total of 3 the values 0 to 2 are valid.
            if (p("total").empty() || idx >= std::atoi(p("total").c_str()))
                violations_ << QStringLiteral("idx/total");
            if (req.get_header_value("User-Agent").find("Mozilla/5.0") != 0)
                violations_ << QStringLiteral("User-Agent");
            if (req.get_header_value("Referer") != site_.url("/"))
                violations_ << QStringLiteral("Referer");
            // Copied so that the lock is free again before the reply is built; the "slow" reply
            // would otherwise hold it for 900 ms and block the test thread.
            answer = answer_;
        }
        if (answer == "mp3") {
            // Piece 0 is made with 'a', piece 1 with 'b' and so on, which makes the order visible
            // in the joined file.
            res.set_content(fake_mp3(1500, char('a' + idx)).toStdString(), "audio/mpeg");
        } else if (answer == "small") {
            res.set_content(fake_mp3(300).toStdString(), "audio/mpeg");
        } else if (answer == "html") {
            // Large enough to pass a size check, so it has to be refused for its content.
            res.set_content(std::string(5000, '<'), "text/html");
        } else if (answer == "slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            res.set_content(fake_mp3(1500).toStdString(), "audio/mpeg");
        } else {
            res.status = std::stoi(answer);
            res.set_content("<html>error</html>", "text/html");
        }
    });
    site_.start();
}

void TestGoogleTts::init()
{
    QDir(home_.data(QStringLiteral("tts_cache"))).removeRecursively();
    // Has to stay below the 900 ms of the "slow" reply, or that row would receive its audio
    // instead of a time-out.
    tts_common::set_timings(quick_timings(400));
    endpoints_.set({{QStringLiteral("google_tts"), QString::fromStdString(site_.url(""))}});
    std::lock_guard lock(mutex_);
    answer_ = "mp3";
    seen_.clear();
    violations_.clear();
}

void TestGoogleTts::word_is_fetched_with_its_parameters()
{
    const QString path = google_tts::speak(QStringLiteral("Hello"));
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("51afa0440d518b2618364f17d80ed688.mp3"));
    QCOMPARE(read_all(path), fake_mp3(1500, 'a'));
    // Taken only after speak(): the handler needs the same mutex, so holding it during the call
    // would leave the request unanswered.
    std::lock_guard lock(mutex_);
    QCOMPARE(violations_, QStringList());
    QCOMPARE(seen_.size(), size_t(1));
    QCOMPARE(seen_[0].q, std::string("Hello"));
    QCOMPARE(seen_[0].tl, std::string("en"));
    QCOMPARE(seen_[0].total, std::string("1"));
}

void TestGoogleTts::long_text_goes_in_pieces_of_at_most_100_characters()
{
    // No single word is longer than 100 characters, so every cut can fall on a blank.
    const QString text = QStringLiteral(
        "It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of "
        "foolishness, it was the epoch of belief, it was the epoch of incredulity. Supercalifragilisticexpialidocious "
        "antidisestablishmentarianism pneumonoultramicroscopicsilicovolcanoconiosis floccinaucinihilipilification");
    const QString path = google_tts::speak(text);
    std::lock_guard lock(mutex_);
    QCOMPARE(violations_, QStringList());
    QVERIFY(seen_.size() >= 3);
    QString joined;
    QByteArray expected;
    for (size_t i = 0; i < seen_.size(); ++i) {
        // seen_ is in order of arrival, so this also shows that the pieces are requested in
        // sequence.
        QCOMPARE(seen_[i].idx, std::to_string(i));
        QCOMPARE(seen_[i].total, std::to_string(seen_.size()));
        joined += QString::fromStdString(seen_[i].q) + QLatin1Char(' ');
        expected += fake_mp3(1500, char('a' + i));
    }
    // One blank is put back between the pieces; a word cut in two would gain a blank and fail
    // here.
    QCOMPARE(joined.simplified(), text);
    QCOMPARE(read_all(path), expected);
}

void TestGoogleTts::faults_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::newRow("time-out") << "slow" << "Google TTS 请求失败：网络请求超时（读取数据超时）";
    QTest::newRow("reset") << "reset" << "Google TTS 请求失败：网络连接中断";
    QTest::newRow("refused") << "refused" << "Google TTS 请求失败：无法连接到服务器，请检查网络连接";
    QTest::newRow("429") << "429" << "Google TTS 请求失败：服务器返回错误（HTTP 429）";
    QTest::newRow("500") << "500" << "Google TTS 请求失败：服务器返回错误（HTTP 500）";
    QTest::newRow("page instead of audio") << "html" << "Google TTS 返回数据异常";
    QTest::newRow("under 1024 bytes") << "small" << "Google TTS 返回数据异常";
}

void TestGoogleTts::faults()
{
    QFETCH(QString, answer);
    QFETCH(QString, message);
    // These two faults happen below HTTP, so the handler cannot produce them; the client is sent
    // to a server that drops the connection or to a port where nobody listens.
    if (answer == QLatin1String("reset"))
        endpoints_.set({{QStringLiteral("google_tts"), QStringLiteral("http://127.0.0.1:%1").arg(reset_.port())}});
    else if (answer == QLatin1String("refused"))
        endpoints_.set({{QStringLiteral("google_tts"), closed_http()}});
    {
        std::lock_guard lock(mutex_);
        answer_ = answer.toStdString();
    }
    const QString got = failure_of([] { google_tts::speak(QStringLiteral("hello")); });
    QCOMPARE(got, message);
    // The message is for the user and must not show the address.
    QVERIFY(!got.contains(QLatin1String("127.0.0.1")));
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
}

QTEST_MAIN(TestGoogleTts)
#include "test_google_tts.moc"
