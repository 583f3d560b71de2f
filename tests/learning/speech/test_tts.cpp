#include "fakes/fake_edge_server.h"
#include "fakes/test_support.h"
#include "fakes/loopback_server.h"
#include "fakes/temp_home.h"
#include "fakes/tts_env.h"
#include "learning/speech/baidu_tts.h"
#include "learning/speech/piper_tts.h"
#include "learning/speech/tts.h"
#include "utils/app_error.h"

#include <QtTest>

#include <mutex>

namespace {

// The fake Edge server and the code under test are given this same instant, so whatever either
// derives from the time agrees on any day the test runs.
const QDateTime CLOCK = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
const QString CHAIN_FAILED = QStringLiteral("无法生成发音。请保持联网使用 Edge / Google TTS，或下载 Piper 模型。");
const QString PIPER_MISSING = QStringLiteral("本地 Piper 发音模型未下载。可在「设置 → 下载本地模型」中下载；"
                                             "不影响在线发音（Edge / 有道 / 百度 / gTTS）。");
// Common tail of the connection failures; each engine puts its own words in front, so the expected
// texts below are built from two parts.
const QString CONNECT_REFUSED = QStringLiteral("无法连接到服务器，请检查网络连接");
// These values are distinctive on purpose: cleanup() searches every captured log line for them,
// and a common word could match by chance.
const char *API_KEY = "front-ak-123";
const char *SECRET_KEY = "front-sk-456";

} // namespace

// The engine choice and the fallback chain against fakes of every online voice.
class TestTts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void chain_data();
    void chain();
    void forced_engine_data();
    void forced_engine();
    void sentence_engine_data();
    void sentence_engine();
    void same_word_in_other_case_and_blanks_shares_one_file();
    void empty_input();
    void timed_out_edge_is_cancelled_before_the_chain_moves_on();

private:
    // Chooses which voices are reachable; true points an engine at its fake, false at a port where
    // nothing listens.
    void route(bool edge, bool youdao, bool google, bool baidu);

    TempHome home_;
    FakeEdgeServer edge_;
    LoopbackServer youdao_, google_, baidu_;
    Endpoints endpoints_;
    QTemporaryDir no_programs_;
    // PATH as it was before the tests, which narrow it for the whole process.
    QByteArray old_path_;
    // Guards the four members below. The server handlers and the log observer write to them while
    // the test body may be reading.
    std::mutex mutex_;
    QStringList log_;
    // Synthesis requests seen by Youdao, Google and Baidu, in order of arrival. Edge is counted
    // through edge_.requests(), and Baidu token requests are not recorded.
    QStringList engines_asked_;
    // Makes the Youdao handler measure how long the Edge connection outlives the move to Youdao;
    // off except in the time-out test.
    bool check_edge_closed_ = false;
    // Stays -1 until a measurement was made; 1000 means the connection was still open when the
    // handler stopped waiting.
    int edge_still_open_ms_ = -1;
};

// Runs once for the whole class. Routes are registered before the servers start, so the first
// request already finds its handler.
void TestTts::initTestCase()
{
    old_path_ = qgetenv("PATH");
    tts::_set_log_observer([this](const QString &line) {
        std::lock_guard lock(mutex_);
        log_ << line;
    });
    youdao_.http.Get("/dictvoice", [this](const httplib::Request &, httplib::Response &res) {
        bool check = false;
        {
            // This lock ends with the inner block. The wait below can last a second, and holding
            // the mutex that long would block the log observer; the second lock further down would
            // also deadlock, as std::mutex is not recursive.
            std::lock_guard lock(mutex_);
            engines_asked_ << QStringLiteral("youdao");
            check = check_edge_closed_;
        }
        if (check) {
            // How long the Edge request stays open once the chain has moved on to this voice.
            QElapsedTimer waited;
            waited.start();
            // Polls every millisecond and gives up after one second, so a connection that is never
            // closed makes the test fail instead of hang.
            while (edge_.open_connections() > 0 && waited.elapsed() < 1000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex_);
            // Asks for the connection count once more, because the loop can end by time as well as
            // by closing. A connection closed after 12 ms gives 12, one still open gives 1000.
            edge_still_open_ms_ = edge_.open_connections() > 0 ? 1000 : int(waited.elapsed());
        }
        res.set_content(fake_mp3(2000).toStdString(), "audio/mpeg");
    });
    google_.http.Get("/translate_tts", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(mutex_);
        engines_asked_ << QStringLiteral("gtts");
        res.set_content(fake_mp3(2000).toStdString(), "audio/mpeg");
    });
    // The token contains "front-token", which cleanup() looks for in the log, so a logged token
    // fails the test that caused it.
    baidu_.http.Post("/oauth/2.0/token", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(R"({"access_token":"24.front-token"})", "application/json");
    });
    baidu_.http.Get("/text2audio", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(mutex_);
        engines_asked_ << QStringLiteral("baidu");
        res.set_content(fake_mp3(2000).toStdString(), "audio/mp3");
    });
    youdao_.start();
    google_.start();
    baidu_.start();
    edge_.set_clock(CLOCK);
}

// Runs before every test function and every data row, so no row depends on the ones before it.
void TestTts::init()
{
    // A cached pronunciation would be returned without asking any engine, and the following row
    // would then see no requests and a different log.
    QDir(home_.data()).removeRecursively();
    tts_common::Timings t = quick_timings(2000);
    t.now = [] { return CLOCK; };
    tts_common::set_timings(t);
    // The row with both Baidu keys obtains a token. Kept in memory, it could spare a later row the
    // token request whose failure that row expects.
    baidu_tts::_clear_token_cache();
    piper_tts::_reset_voice();
    edge_.clear();
    edge_.set_mode(FakeEdgeServer::Mode::Audio);
    edge_.set_audio(fake_mp3(3000));
    // flite stays reachable; no piper program or model exists.
    qputenv("PATH", "/usr/bin:/bin");
    route(true, true, true, true);
    // The records are cleared after all the resets, so nothing logged during the setup counts as
    // part of the test.
    std::lock_guard lock(mutex_);
    log_.clear();
    engines_asked_.clear();
    check_edge_closed_ = false;
    edge_still_open_ms_ = -1;
}

void TestTts::cleanup()
{
    // Whatever happened, no log line names a server or carries a key.
    std::lock_guard lock(mutex_);
    // std::as_const keeps the range loop from detaching the Qt container. QVERIFY2 returns at the
    // first offending line and prints it.
    for (const QString &line : std::as_const(log_))
        for (const char *secret : {"127.0.0.1", API_KEY, SECRET_KEY, "front-token"})
            QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
}

// The observer captures this object, so it is removed before the object goes away.
void TestTts::cleanupTestCase()
{
    tts::_set_log_observer({});
    qputenv("PATH", old_path_);
}

// Baidu's flag covers both its token and its synthesis address, so an unreachable Baidu already
// fails while fetching the token, which is the message chain_data() expects.
void TestTts::route(bool edge, bool youdao, bool google, bool baidu)
{
    endpoints_.set({
        {QStringLiteral("edge_tts"), edge ? edge_.base() : QStringLiteral("ws://127.0.0.1:%1").arg(closed_port())},
        {QStringLiteral("youdao_voice"), youdao ? QString::fromStdString(youdao_.url("")) : closed_http()},
        {QStringLiteral("google_tts"), google ? QString::fromStdString(google_.url("")) : closed_http()},
        {QStringLiteral("baidu_oauth"), baidu ? QString::fromStdString(baidu_.url("")) : closed_http()},
        {QStringLiteral("baidu_tts"), baidu ? QString::fromStdString(baidu_.url("")) : closed_http()},
    });
}

// The rows cut off one engine after another and so spell out the order: Edge, Youdao, Piper, Baidu
// if both keys are set, Google, then the built-in voice. Piper fails in each row that gets that
// far, since no model exists.
void TestTts::chain_data()
{
    QTest::addColumn<bool>("edge");
    QTest::addColumn<bool>("youdao");
    QTest::addColumn<QStringList>("keys");   // Baidu API key and secret key
    QTest::addColumn<bool>("baidu");
    QTest::addColumn<bool>("google");
    QTest::addColumn<bool>("flite");
    QTest::addColumn<QString>("prefix");     // of the cache name; empty: the chain fails
    // The complete log in order: a "use" line for each engine tried, followed by a failure line if
    // it did not deliver.
    QTest::addColumn<QStringList>("log");

    const QString w = QStringLiteral("hello");
    const QString use_edge = QStringLiteral("[TTS] 使用 Edge TTS：hello");
    const QString edge_failed = QStringLiteral("[TTS] Edge TTS 失败：Edge TTS 连接失败：") + CONNECT_REFUSED;
    const QString use_youdao = QStringLiteral("[TTS] 使用有道词典发音：hello");
    const QString youdao_failed = QStringLiteral("[TTS] 有道发音失败：有道发音下载失败：") + CONNECT_REFUSED;
    const QString use_piper = QStringLiteral("[TTS] 使用 Piper 本地语音：hello");
    const QString piper_failed = QStringLiteral("[TTS] Piper 失败：") + PIPER_MISSING;
    const QString use_baidu = QStringLiteral("[TTS] 使用百度语音合成：hello");
    const QString baidu_failed = QStringLiteral("[TTS] 百度失败：百度 token 获取失败：") + CONNECT_REFUSED;
    const QString use_google = QStringLiteral("[TTS] 使用 Google TTS：hello");
    const QString google_failed = QStringLiteral("[TTS] Google TTS 失败：Google TTS 请求失败：") + CONNECT_REFUSED;
    const QString use_builtin = QStringLiteral("[TTS] 使用内置离线语音：hello");
    const QString builtin_failed = QStringLiteral("[TTS] 内置语音失败：内置离线语音不可用（未安装 flite）");
    const QStringList keys = {QString::fromLatin1(API_KEY), QString::fromLatin1(SECRET_KEY)};
    const QStringList no_keys = {QString(), QString()};

    QTest::newRow("Edge answers") << true << true << no_keys << true << true << true << "edge_"
                                  << QStringList{use_edge};
    // Google and Baidu are reachable here as well, so the log ending at Youdao shows that the
    // chain stops at the first success.
    QTest::newRow("Youdao after Edge") << false << true << no_keys << true << true << true << "youdao_us_"
                                       << QStringList{use_edge, edge_failed, use_youdao};
    QTest::newRow("Google after three failures, no keys")
        << false << false << no_keys << true << true << true << "gtts_"
        << QStringList{use_edge, edge_failed, use_youdao, youdao_failed, use_piper, piper_failed, use_google};
    QTest::newRow("Baidu with both keys")
        << false << false << keys << true << true << true << "baidu_"
        << QStringList{use_edge, edge_failed, use_youdao, youdao_failed, use_piper, piper_failed, use_baidu};
    // With the secret key empty, Baidu leaves neither a "use" nor a failure line; the expected log
    // equals that of the row without keys although Baidu is reachable.
    QTest::newRow("Baidu skipped with one key")
        << false << false << QStringList{QString::fromLatin1(API_KEY), QString()} << true << true << true << "gtts_"
        << QStringList{use_edge, edge_failed, use_youdao, youdao_failed, use_piper, piper_failed, use_google};
    // The longest path: five engines with two lines each, then the "use" line of the built-in
    // voice, eleven lines in all.
    QTest::newRow("built-in voice without any network")
        << false << false << keys << false << false << true << "builtin_"
        << QStringList{use_edge, edge_failed, use_youdao, youdao_failed, use_piper, piper_failed,
                       use_baidu, baidu_failed, use_google, google_failed, use_builtin};
    // Without keys Baidu is passed over, so five engines leave two lines each and speak() reports
    // one message for the chain as a whole, not that of the last engine.
    QTest::newRow("everything fails")
        << false << false << no_keys << false << false << false << ""
        << QStringList{use_edge, edge_failed, use_youdao, youdao_failed, use_piper, piper_failed,
                       use_google, google_failed, use_builtin, builtin_failed};
}

void TestTts::chain()
{
    QFETCH(bool, edge);
    QFETCH(bool, youdao);
    QFETCH(QStringList, keys);
    QFETCH(bool, baidu);
    QFETCH(bool, google);
    QFETCH(bool, flite);
    QFETCH(QString, prefix);
    QFETCH(QStringList, log);
    // Replaces the all-reachable routing from init() with that of the row.
    route(edge, youdao, google, baidu);
    change_settings({{"tts_engine", "auto"}, {"baidu_api_key", keys[0].toStdString()},
                     {"baidu_secret_key", keys[1].toStdString()}});
    // PATH then holds only an empty folder, so flite cannot be found. init() sets PATH again
    // before the next row.
    if (!flite)
        qputenv("PATH", QFile::encodeName(no_programs_.path()));

    const QString word = QStringLiteral("hello");
    if (prefix.isEmpty()) {
        QCOMPARE(failure_of([&] { tts::speak(word); }), CHAIN_FAILED);
        // Engines that failed along the way must leave no file behind, partial or complete.
        QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
    } else {
        const QString path = tts::speak(word);
        // The prefix is part of the hashed name, so a matching name proves which engine made the
        // file. The built-in voice gives .wav, the others here .mp3.
        QCOMPARE(QFileInfo(path).fileName(),
                 tts_common::cache_name(prefix, word, prefix.startsWith(QLatin1String("builtin")) ? QStringLiteral(".wav")
                                                                                                : QStringLiteral(".mp3")));
        QVERIFY(QFileInfo(path).size() >= 1024);
    }
    std::lock_guard lock(mutex_);
    QCOMPARE(log_, log);
}

// A named engine runs alone: its own failure reaches the caller, with no fallback and no failure
// line in the log.
void TestTts::forced_engine_data()
{
    QTest::addColumn<QString>("setting");      // tts_engine
    QTest::addColumn<QString>("preferred");    // the caller's choice
    QTest::addColumn<QString>("result");       // cache prefix, or the failure
    QTest::addColumn<QStringList>("asked");    // online voices that saw a request
    QTest::addColumn<QString>("log");

    QTest::newRow("youdao unreachable, nothing else tried")
        << "youdao" << "" << QStringLiteral("有道发音下载失败：") + CONNECT_REFUSED << QStringList()
        << "[TTS] 使用有道词典发音：hello";
    QTest::newRow("gtts") << "gtts" << "" << "gtts_" << QStringList{"gtts"} << "[TTS] 使用 Google TTS：hello";
    // Unlike in the chain, where missing keys pass Baidu over silently, choosing it by name logs
    // the attempt and reports the missing key.
    QTest::newRow("baidu without keys") << "baidu" << "" << "未配置百度语音 API Key，请在设置中填写" << QStringList()
                                        << "[TTS] 使用百度语音合成：hello";
    QTest::newRow("piper without model") << "piper" << "" << PIPER_MISSING << QStringList()
                                         << "[TTS] 使用 Piper 本地语音：hello";
    QTest::newRow("builtin") << "builtin" << "" << "builtin_" << QStringList() << "[TTS] 使用内置离线语音：hello";
    // The setting names Youdao, which is unreachable in this test, so success through Google is
    // possible only if the caller's argument overrides it.
    QTest::newRow("caller's choice wins") << "youdao" << "gtts" << "gtts_" << QStringList{"gtts"}
                                          << "[TTS] 使用 Google TTS：hello";
}

void TestTts::forced_engine()
{
    QFETCH(QString, setting);
    QFETCH(QString, preferred);
    QFETCH(QString, result);
    QFETCH(QStringList, asked);
    QFETCH(QString, log);
    // Only Youdao is cut off. A fallback after its failure would find a working voice and show up
    // as a success or as a recorded request.
    route(true, false, true, true);
    change_settings({{"tts_engine", setting.toStdString()}});
    const QString word = QStringLiteral("hello");
    // The trailing underscore tells a cache prefix such as "gtts_" from a failure message.
    if (result.endsWith(QLatin1Char('_'))) {
        const QString path = tts::speak(word, preferred);
        // With an empty extension cache_name() yields the bare hash, so the comparison holds for
        // .mp3 and .wav alike.
        QVERIFY2(QFileInfo(path).fileName().startsWith(tts_common::cache_name(result, word, QString())),
                 qPrintable(path));
    } else {
        QCOMPARE(failure_of([&] { tts::speak(word, preferred); }), result);
    }
    // Edge is reachable and heads the chain, so zero requests show that the chain was not started.
    QCOMPARE(edge_.requests().size(), 0);
    std::lock_guard lock(mutex_);
    QCOMPARE(engines_asked_, asked);
    QCOMPARE(log_, QStringList{log});
}

void TestTts::sentence_engine_data()
{
    QTest::addColumn<QString>("sentence_setting");
    QTest::addColumn<QString>("log");
    QTest::newRow("edge runs the chain") << "edge" << "[TTS] 使用 Edge TTS：See you later.";
    QTest::newRow("auto runs the chain") << "auto" << "[TTS] 使用 Edge TTS：See you later.";
    QTest::newRow("gtts alone") << "gtts" << "[TTS] 使用 Google TTS：See you later.";
}

void TestTts::sentence_engine()
{
    QFETCH(QString, sentence_setting);
    QFETCH(QString, log);
    // The word engine must not matter for sentences.
    change_settings({{"tts_engine", "youdao"}, {"sentence_tts_engine", sentence_setting.toStdString()}});
    // "sentence" stands where an engine name could, and makes speak() follow sentence_tts_engine.
    // Had it followed tts_engine, the log would show Youdao.
    tts::speak(QStringLiteral("See you later."), QStringLiteral("sentence"));
    std::lock_guard lock(mutex_);
    QCOMPARE(log_, QStringList{log});
}

// Blanks around the word are dropped and the cache name ignores case, so "  Hello \n" and "hello"
// lead to the same file and the second call needs no request.
void TestTts::same_word_in_other_case_and_blanks_shares_one_file()
{
    const QString first = tts::speak(QStringLiteral("  Hello \n"));
    const QString second = tts::speak(QStringLiteral("hello"));
    QCOMPARE(second, first);
    QCOMPARE(QFileInfo(first).fileName(), QStringLiteral("e0165225217b509919556205c98df21e.mp3"));
    const auto requests = edge_.requests();
    QCOMPARE(requests.size(), 1);
    // Only the file name is lower-cased; the engine is sent the word with its capitals.
    QCOMPARE(requests[0].text, QStringLiteral("Hello"));
}

// Input that is empty once trimmed is refused before an engine is contacted; speak() and
// speak_text() have different messages.
void TestTts::empty_input()
{
    QCOMPARE(failure_of([] { tts::speak(QStringLiteral(" \t ")); }), QStringLiteral("请输入单词"));
    QCOMPARE(failure_of([] { tts::speak_text(QString(), QStringLiteral("zh")); }), QStringLiteral("请输入文本"));
    QCOMPARE(edge_.requests().size(), 0);
}

void TestTts::timed_out_edge_is_cancelled_before_the_chain_moves_on()
{
    edge_.set_mode(FakeEdgeServer::Mode::Silent);
    // Starts from the current timings, so the fixed clock and the other limits from init() stay in
    // force and only Edge's limit for a word drops to 300 ms.
    tts_common::Timings t = tts_common::timings();
    t.edge_word_ms = 300;
    tts_common::set_timings(t);
    {
        std::lock_guard lock(mutex_);
        check_edge_closed_ = true;
    }
    // Edge accepts the request and stays silent, times out after 300 ms, and the chain turns to
    // Youdao, whose handler measures the Edge connection before it answers.
    const QString path = tts::speak(QStringLiteral("hello"));
    QCOMPARE(QFileInfo(path).fileName(), tts_common::cache_name(QStringLiteral("youdao_us_"), QStringLiteral("hello"), QStringLiteral(".mp3")));
    std::lock_guard lock(mutex_);
    // Entry 0 is Edge's "use" line and entry 1 its failure. value() returns an empty string if the
    // entry is absent, so a short log fails the comparison instead of stopping the program.
    QCOMPARE(log_.value(1), QStringLiteral("[TTS] Edge TTS 失败：Edge TTS 请求超时"));
    // At least 0 proves that the measurement took place. The limit of 100 ms allows for the
    // closing to reach the server, yet is far below the 1000 reported for an abandoned request.
    QVERIFY2(edge_still_open_ms_ >= 0 && edge_still_open_ms_ < 100,
             qPrintable(QStringLiteral("Edge request still open %1 ms after the chain moved on").arg(edge_still_open_ms_)));
}

QTEST_MAIN(TestTts)
#include "test_tts.moc"
