/*
 * Runs the Edge speech client against a WebSocket server inside the test process and checks what
 * it sends, what it caches and what it reports on failure. The server keeps the requests and a
 * list of broken rules, and the tests read both after speak() or speak_text() has returned. Tests
 * change the server's behaviour, the endpoint, the timings and the settings file, so init() puts
 * these back and empties the cache before every test and every data row. Client and server are
 * given the same fixed time, which makes the timestamp in the messages predictable.
 */
#include "fakes/fake_edge_server.h"
#include "fakes/test_support.h"
#include "fakes/loopback_server.h"
#include "fakes/temp_home.h"
#include "fakes/tts_env.h"
#include "learning/speech/edge_tts.h"
#include "learning/speech/tts.h"
#include "utils/app_error.h"

#include <QtTest>

namespace {

// initTestCase() gives this time to the server and init() to the client. The X-Timestamp text
// expected in the handshake test is written out from it, so the two have to be changed together.
const QDateTime EDGE_CLOCK = QDateTime(QDate(2024, 6, 1), QTime(12, 4, 59), Qt::UTC);

} // namespace

class TestEdgeTts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void word_goes_through_handshake_and_ssml();
    void text_is_escaped_in_ssml();
    void voice_follows_language_data();
    void voice_follows_language();
    void client_token_comes_from_settings();
    void failures_leave_no_file_data();
    void failures_leave_no_file();
    void cached_file_is_used_or_replaced_data();
    void cached_file_is_used_or_replaced();
    void long_text_is_split_within_the_byte_limit_data();
    void long_text_is_split_within_the_byte_limit();
    void long_text_is_synthesized_in_pieces();
    void same_word_from_worker_threads_is_synthesized_once();

private:
    TempHome home_;
    FakeEdgeServer edge_;
    // Plain HTTP server that answers the WebSocket upgrade with status 503; only the "handshake
    // 503" row sends the client here.
    LoopbackServer http_;
    // Maps the service name "edge_tts" to the address the client connects to.
    Endpoints endpoints_;
};

void TestEdgeTts::initTestCase()
{
    http_.http.Get(R"(/consumer/.*)", [](const httplib::Request &, httplib::Response &res) {
        res.status = 503;
        res.set_content("busy", "text/plain");
    });
    http_.start();
    endpoints_.set({{QStringLiteral("edge_tts"), edge_.base()}});
    edge_.set_clock(EDGE_CLOCK);
}

void TestEdgeTts::init()
{
    QDir(home_.data(QStringLiteral("tts_cache"))).removeRecursively();
    tts_common::Timings t = quick_timings(3000);
    // The clock is part of the timings, so it has to be replaced before set_timings() hands them
    // over.
    t.now = [] { return EDGE_CLOCK; };
    tts_common::set_timings(t);
    // The rows "refused" and "handshake 503" leave another address behind.
    endpoints_.set({{QStringLiteral("edge_tts"), edge_.base()}});
    // Drops the recorded requests and violations, so that requests[0] and the request counts
    // belong to the current test.
    edge_.clear();
    edge_.set_mode(FakeEdgeServer::Mode::Audio);
    edge_.set_audio(fake_mp3(3000));
    edge_.set_reject(false);
    // Has to equal the token load_settings() gives when there is no settings file; otherwise the
    // server would turn away every test that does not set its own.
    edge_.set_token(QStringLiteral("6A5AA1D4EAFF4E9FB37E23D68491D6F4"));
    // Removes the token that client_token_comes_from_settings() stores.
    QFile::remove(home_.data(QStringLiteral("settings.json")));
}

void TestEdgeTts::word_goes_through_handshake_and_ssml()
{
    const QString path = edge_tts::speak(QStringLiteral("Hello"));
    // Written out instead of computed with cache_name(), so a change to the naming scheme shows up
    // here; with other names, files already in a cache would no longer be found.
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("e0165225217b509919556205c98df21e.mp3"));
    QCOMPARE(QFileInfo(path).absolutePath(), home_.data(QStringLiteral("tts_cache")));
    QCOMPARE(read_all(path), fake_mp3(3000));
    QCOMPARE(edge_.violations(), QStringList());
    const auto requests = edge_.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].voice, QStringLiteral("Microsoft Server Speech Text to Speech Voice (en-US, AriaNeural)"));
    // The word is spoken in its own letter case; only the file name is lower-cased.
    QCOMPARE(requests[0].text, QStringLiteral("Hello"));
    QCOMPARE(requests[0].messages.size(), 2);
    QVERIFY(requests[0].messages[0].startsWith(QStringLiteral("X-Timestamp:Sat Jun 01 2024 12:04:59 GMT+0000")));
    // The client closes its connection once the turn has ended.
    QTRY_COMPARE(edge_.open_connections(), 0);
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList{QFileInfo(path).fileName()});
}

void TestEdgeTts::text_is_escaped_in_ssml()
{
    // Holds the ampersand, angle brackets, both quote marks, the sequence ]]> that XML forbids in
    // plain character data, and letters outside Latin-1. The server must end up with exactly this
    // string, with no entity left in it.
    const QString text = QStringLiteral("Tom & Jerry <b>\"quoted\"</b> it's ]]> 中文");
    tts::speak_text(text, QStringLiteral("en"));
    QCOMPARE(edge_.violations(), QStringList());
    QCOMPARE(edge_.requests().value(0).text, text);

    // Control characters the service refuses become blanks instead of breaking the document.
    edge_.clear();
    tts::speak_text(QStringLiteral("bell\x07here"), QStringLiteral("en"));
    QCOMPARE(edge_.violations(), QStringList());
    QCOMPARE(edge_.requests().value(0).text, QStringLiteral("bell here"));
}

void TestEdgeTts::voice_follows_language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("voice");
    QTest::newRow("zh-CN") << "zh-CN" << "zh-CN-XiaoxiaoNeural";
    QTest::newRow("zh") << "zh" << "zh-CN-XiaoxiaoNeural";
    QTest::newRow("en") << "en" << "en-US-AriaNeural";
    // A language with no voice of its own here falls back to the English one.
    QTest::newRow("fr") << "fr" << "en-US-AriaNeural";
}

void TestEdgeTts::voice_follows_language()
{
    QFETCH(QString, lang);
    QFETCH(QString, voice);
    // The text mixes both scripts, so the voice can only come from lang. The outer blanks must be
    // gone from both the file name and the request.
    const QString path = tts::speak_text(QStringLiteral("  你好 world  "), lang);
    // The voice is part of the prefix, so the same text spoken by two voices gets two files.
    // speak() for single words uses the bare prefix "edge_".
    QCOMPARE(QFileInfo(path).fileName(), tts_common::cache_name(QStringLiteral("edge_") + voice + QLatin1Char('_'),
                                                                QStringLiteral("你好 world"), QStringLiteral(".mp3")));
    // "zh-CN-XiaoxiaoNeural" splits into the region "zh-CN" and the name "XiaoxiaoNeural", which
    // the service's long voice name lists separately.
    const QString region = voice.section(QLatin1Char('-'), 0, 1);
    const QString name = voice.section(QLatin1Char('-'), 2);
    QCOMPARE(edge_.requests().value(0).voice,
             QStringLiteral("Microsoft Server Speech Text to Speech Voice (%1, %2)").arg(region, name));
    QCOMPARE(edge_.requests().value(0).text, QStringLiteral("你好 world"));
}

void TestEdgeTts::client_token_comes_from_settings()
{
    // init() has deleted the settings file, so this is the built-in default.
    QCOMPARE(setting_string(load_settings(), "edge_tts_client_token"), QStringLiteral("6A5AA1D4EAFF4E9FB37E23D68491D6F4"));
    change_settings({{"edge_tts_client_token", "0123456789ABCDEF0123456789ABCDEF"}});
    edge_.set_token(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"));
    edge_tts::speak(QStringLiteral("token"));
    QCOMPARE(edge_.violations(), QStringList());

    // The service turns a client away whose token it does not know.
    edge_.set_token(QStringLiteral("6A5AA1D4EAFF4E9FB37E23D68491D6F4"));
    edge_.clear();
    // A new word is needed: "token" is in the cache by now and would be answered without a
    // request.
    const QString message = failure_of([] { edge_tts::speak(QStringLiteral("other")); });
    // The access value is derived from the token, so it is wrong as well.
    QCOMPARE(edge_.violations(), (QStringList{QStringLiteral("token"), QStringLiteral("Sec-MS-GEC")}));
    QVERIFY2(message.startsWith(QStringLiteral("Edge TTS")), qPrintable(message));
    // The message is meant for the user and must not carry the token; its first half is enough to
    // detect it.
    QVERIFY(!message.contains(QLatin1String("0123456789ABCDEF")));
}

void TestEdgeTts::failures_leave_no_file_data()
{
    QTest::addColumn<QString>("server");   // fake, closed, http503
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("audio");
    QTest::addColumn<bool>("reject");
    QTest::addColumn<QString>("message");
    const int audio = int(FakeEdgeServer::Mode::Audio);
    QTest::newRow("time-out") << "fake" << int(FakeEdgeServer::Mode::Silent) << QByteArray() << false
                              << "Edge TTS 请求超时";
    QTest::newRow("reset") << "fake" << int(FakeEdgeServer::Mode::Reset) << QByteArray() << false
                           << "Edge TTS 连接中断";
    QTest::newRow("garbage frame") << "fake" << int(FakeEdgeServer::Mode::Garbage) << QByteArray() << false
                                   << "Edge TTS 返回数据异常";
    QTest::newRow("unknown path") << "fake" << int(FakeEdgeServer::Mode::UnknownPath) << QByteArray() << false
                                  << "Edge TTS 返回数据异常";
    QTest::newRow("no audio") << "fake" << int(FakeEdgeServer::Mode::NoAudio) << QByteArray() << false
                              << "Edge TTS 未返回音频";
    // The next two rows fail for different reasons: this audio looks like MP3 but is too short,
    // the other is long enough but does not look like MP3.
    QTest::newRow("500 bytes") << "fake" << audio << fake_mp3(500) << false << "Edge TTS 生成文件异常";
    QTest::newRow("not mp3") << "fake" << audio << QByteArray(4000, '<') << false << "Edge TTS 生成文件异常";
    QTest::newRow("handshake 403") << "fake" << audio << fake_mp3(3000) << true
                                   << "Edge TTS 连接失败：服务器返回错误（HTTP 403）";
    QTest::newRow("handshake 503") << "http503" << audio << fake_mp3(3000) << false
                                   << "Edge TTS 连接失败：服务器返回错误（HTTP 503）";
    QTest::newRow("refused") << "closed" << audio << fake_mp3(3000) << false
                             << "Edge TTS 连接失败：无法连接到服务器，请检查网络连接";
}

void TestEdgeTts::failures_leave_no_file()
{
    QFETCH(QString, server);
    QFETCH(int, mode);
    QFETCH(QByteArray, audio);
    QFETCH(bool, reject);
    QFETCH(QString, message);
    // For "fake" the address set by init() stays in place.
    if (server == QLatin1String("closed"))
        endpoints_.set({{QStringLiteral("edge_tts"), QStringLiteral("ws://127.0.0.1:%1").arg(closed_port())}});
    else if (server == QLatin1String("http503"))
        endpoints_.set({{QStringLiteral("edge_tts"), QStringLiteral("ws://127.0.0.1:%1").arg(http_.port())}});
    edge_.set_mode(FakeEdgeServer::Mode(mode));
    edge_.set_audio(audio);
    edge_.set_reject(reject);
    // Starts from the current timings, not from fresh ones, to keep the fixed clock. The limit of
    // 300 ms lets the silent server run into its time-out well inside the 2000 ms allowed below.
    tts_common::Timings t = tts_common::timings();
    t.edge_word_ms = 300;
    tts_common::set_timings(t);

    QElapsedTimer clock;
    clock.start();
    const QString got = failure_of([] { edge_tts::speak(QStringLiteral("hello")); });
    QCOMPARE(got, message);
    QVERIFY(clock.elapsed() < 2000);
    // The address is an internal detail that must not reach the user's message.
    QVERIFY(!got.contains(QLatin1String("127.0.0.1")));
    QCOMPARE(files_in(home_.data(QStringLiteral("tts_cache"))), QStringList());
    // The other rows never get past the handshake with this server, so it has no messages to
    // judge.
    if (server == QLatin1String("fake") && !reject)
        QCOMPARE(edge_.violations(), QStringList());
    // The request is over on the service's side too: nothing stays connected.
    QTRY_COMPARE_WITH_TIMEOUT(edge_.open_connections(), 0, 1000);
}

void TestEdgeTts::cached_file_is_used_or_replaced_data()
{
    QTest::addColumn<QByteArray>("cached");
    QTest::addColumn<bool>("asks_service");
    // The size and the fill 'c' set this file apart from the server's 3000 bytes, so the final
    // comparison shows which of the two is on disk.
    QTest::newRow("valid file is used") << fake_mp3(2000, 'c') << false;
    QTest::newRow("500 bytes are replaced") << fake_mp3(500, 'c') << true;
    QTest::newRow("empty file is replaced") << QByteArray() << true;
}

void TestEdgeTts::cached_file_is_used_or_replaced()
{
    QFETCH(QByteArray, cached);
    QFETCH(bool, asks_service);
    // Written under "again" but asked for as "Again": a hit shows that letter case does not
    // matter. init() removed the directory, so the open below also relies on cache_path() having
    // made it again.
    const QString path = tts_common::cache_path(QStringLiteral("edge_"), QStringLiteral("again"), QStringLiteral(".mp3"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(cached);
    f.close();
    QCOMPARE(edge_tts::speak(QStringLiteral("Again")), path);
    QCOMPARE(edge_.requests().size(), asks_service ? 1 : 0);
    QCOMPARE(read_all(path), asks_service ? fake_mp3(3000) : cached);
}

void TestEdgeTts::long_text_is_split_within_the_byte_limit_data()
{
    QTest::addColumn<QString>("text");
    QString words, chinese, ampersands;
    for (int i = 0; i < 700; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    // 3000 characters of three UTF-8 bytes each make 9000 bytes, with no blank to cut at.
    for (int i = 0; i < 3000; ++i)
        chinese += QChar(0x4e00 + i % 100);
    // The limit applies after escaping: "a&b " grows from 4 to 8 bytes as "a&amp;b ", so about
    // 6000 bytes become about 12000.
    for (int i = 0; i < 1500; ++i)
        ampersands += QStringLiteral("a&b ");
    QTest::newRow("words") << words.trimmed();
    QTest::newRow("chinese without blanks") << chinese;
    QTest::newRow("escaped characters") << ampersands.trimmed();
}

void TestEdgeTts::long_text_is_split_within_the_byte_limit()
{
    QFETCH(QString, text);
    const QStringList pieces = edge_tts::split_text(text);
    QVERIFY(pieces.size() > 1);
    QString joined;
    for (const QString &p : pieces) {
        // Measured the way the piece is sent, escaped and in UTF-8; counting characters would let
        // Chinese text or ampersands go over the limit.
        QVERIFY2(edge_tts::escape_text(p).toUtf8().size() <= edge_tts::MAX_CHUNK_BYTES, qPrintable(p.left(40)));
        joined += p;
    }
    // A cut may swallow the blank it falls on, so blanks are taken out of both sides. Everything
    // else must be there once and in order.
    QString squeezed = text;
    squeezed.remove(QLatin1Char(' '));
    joined.remove(QLatin1Char(' '));
    QCOMPARE(joined, squeezed);
}

void TestEdgeTts::long_text_is_synthesized_in_pieces()
{
    QString text;
    // Ten words of 6 characters with their blank, ninety of 7 and six hundred of 8 give 5490
    // bytes, which need two requests.
    for (int i = 0; i < 700; ++i)
        text += QStringLiteral("word%1 ").arg(i);
    const QString path = tts::speak_text(text, QStringLiteral("en"));
    const auto requests = edge_.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(edge_.violations(), QStringList());
    // The cut falls between two words and its blank is in neither piece; joining with one blank
    // restores the text.
    QCOMPARE(requests[0].text + QLatin1Char(' ') + requests[1].text, text.trimmed());
    // The MP3 data of the pieces is simply put end to end.
    QCOMPARE(read_all(path), fake_mp3(3000) + fake_mp3(3000));
}

void TestEdgeTts::same_word_from_worker_threads_is_synthesized_once()
{
    // Callers speak from background threads, several at a time; each runs its own event loop.
    QString paths[3];
    std::vector<std::unique_ptr<QThread>> threads;
    for (QString &path : paths)
        threads.emplace_back(QThread::create([&path] { path = tts::speak(QStringLiteral("together")); }));
    // All are started before the first wait, so that the calls can overlap.
    for (auto &t : threads)
        t->start();
    for (auto &t : threads)
        QVERIFY(t->wait(5000));
    // A single request means that the other two callers got the file made by the first instead of
    // asking again.
    QCOMPARE(edge_.requests().size(), 1);
    QCOMPARE(edge_.violations(), QStringList());
    for (const QString &path : paths)
        QCOMPARE(path, tts_common::cache_path(QStringLiteral("edge_"), QStringLiteral("together"), QStringLiteral(".mp3")));
}

QTEST_MAIN(TestEdgeTts)
#include "test_edge_tts.moc"
