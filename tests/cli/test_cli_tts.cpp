#include "fakes/cli_runner.h"
#include "fakes/fake_edge_server.h"
#include "fakes/temp_home.h"
#include "fakes/tts_env.h"

#include <QProcess>
#include <QtTest>

#include <signal.h>

namespace {

struct TimedRun {
    int code = -1;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;
};

TimedRun run_timed(const QString &program, const QStringList &args)
{
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError(), clock.elapsed()};
}

QString path_of(const TimedRun &r)
{
    const auto json = nlohmann::json::parse(r.out.constData(), r.out.constData() + r.out.size(), nullptr, false);
    return json.is_object() && json.size() == 1 && json.contains("path")
               ? QString::fromStdString(json["path"].get<std::string>())
               : QString();
}

QString probe(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {"-v", "error", "-show_entries", "stream=codec_name,duration", "-of", "csv=p=0", path});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool can_cut_the_network()
{
    return QProcess::execute(QStringLiteral("unshare"), {"-rn", "true"}) == 0;
}

} // namespace

class TestCliTts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup() { home_.reset(); }
    void offline_word_comes_from_the_builtin_voice_data();
    void offline_word_comes_from_the_builtin_voice();
    void edge_word_path_is_printed();
    void killed_while_writing_leaves_no_result();
    void usage_errors_data();
    void usage_errors();
    void failures_data();
    void failures();
    void play_waits_for_the_end_of_the_clip();

private:
    void all_services_unreachable();
    std::unique_ptr<TempHome> home_;
    Endpoints endpoints_;
};

void TestCliTts::init()
{
    home_ = std::make_unique<TempHome>();
    all_services_unreachable();
}

void TestCliTts::all_services_unreachable()
{
    endpoints_.set({{QStringLiteral("edge_tts"), QStringLiteral("ws://127.0.0.1:%1").arg(closed_port())},
                    {QStringLiteral("youdao_voice"), closed_http()},
                    {QStringLiteral("google_tts"), closed_http()},
                    {QStringLiteral("baidu_oauth"), closed_http()},
                    {QStringLiteral("baidu_tts"), closed_http()}});
}

void TestCliTts::offline_word_comes_from_the_builtin_voice_data()
{
    QTest::addColumn<bool>("no_network");
    QTest::newRow("every service refuses") << false;
    // The real service addresses, in a network namespace with no network at all.
    QTest::newRow("no network") << true;
}

void TestCliTts::offline_word_comes_from_the_builtin_voice()
{
    QFETCH(bool, no_network);
    TimedRun r;
    if (no_network) {
        if (!can_cut_the_network())
            QSKIP("unshare cannot make a network namespace here");
        qunsetenv("CORVANE_ENDPOINTS");
        r = run_timed(QStringLiteral("unshare"), {"-rn", cli_path(), "tts", "hello"});
    } else {
        r = run_timed(cli_path(), {"tts", "hello"});
    }
    QCOMPARE(r.code, 0);
    const QString path = path_of(r);
    QCOMPARE(path, home_->data(QStringLiteral("tts_cache/7db035eef5fc90c9ad7326376daf3a16.wav")));
    const QString info = probe(path);
    QVERIFY2(info.startsWith(QLatin1String("pcm_s16le,")), qPrintable(info));
    QVERIFY2(info.section(QLatin1Char(','), 1).toDouble() > 0.3, qPrintable(info));
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(QStringLiteral("[TTS] 使用内置离线语音：hello")), qPrintable(err));
    QVERIFY(err.contains(QStringLiteral("[TTS] Edge TTS 失败：")));
    QVERIFY(!err.contains(QLatin1String("127.0.0.1")));
    QVERIFY(!err.contains(QLatin1String("bing.com")) && !err.contains(QLatin1String("google.com")));
}

void TestCliTts::edge_word_path_is_printed()
{
    FakeEdgeServer edge;
    edge.set_audio(fake_mp3(4000));
    endpoints_.set({{QStringLiteral("edge_tts"), edge.base()}});
    const TimedRun r = run_timed(cli_path(), {"tts", "Hello"});
    QCOMPARE(r.code, 0);
    QCOMPARE(path_of(r), home_->data(QStringLiteral("tts_cache/e0165225217b509919556205c98df21e.mp3")));
    QCOMPARE(edge.violations(), QStringList());
}

void TestCliTts::killed_while_writing_leaves_no_result()
{
    // The service sends half the audio and stalls; the program is killed while it waits.
    FakeEdgeServer edge;
    edge.set_audio(fake_mp3(4000));
    edge.set_mode(FakeEdgeServer::Mode::Stall);
    endpoints_.set({{QStringLiteral("edge_tts"), edge.base()}});
    const QString cache = home_->data(QStringLiteral("tts_cache"));
    const QString target = cache + QStringLiteral("/e0165225217b509919556205c98df21e.mp3");
    QProcess p;
    p.start(cli_path(), {"tts", "hello"});
    QVERIFY(p.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!files_in(cache).isEmpty() && QFileInfo(cache + QLatin1Char('/') + files_in(cache).first()).size() > 0,
                             4000);
    ::kill(pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(5000));
    const QStringList left = files_in(cache);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().endsWith(QLatin1String(".part")), qPrintable(left.first()));
    QVERIFY(!QFile::exists(target));

    // The next run synthesizes the word whole.
    edge.set_mode(FakeEdgeServer::Mode::Audio);
    const TimedRun r = run_timed(cli_path(), {"tts", "hello"});
    QCOMPARE(r.code, 0);
    QCOMPARE(path_of(r), target);
    QCOMPARE(QFileInfo(target).size(), 4000);
}

void TestCliTts::usage_errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no text") << QStringList{"tts"};
    QTest::newRow("engine without name") << QStringList{"tts", "--engine"};
    QTest::newRow("unknown engine") << QStringList{"tts", "--engine", "espeak", "hello"};
    QTest::newRow("sentence and engine") << QStringList{"tts", "--sentence", "--engine", "gtts", "hello"};
    QTest::newRow("unknown option") << QStringList{"tts", "--loud", "hello"};
}

void TestCliTts::usage_errors()
{
    QFETCH(QStringList, args);
    const TimedRun r = run_timed(cli_path(), args);
    QCOMPARE(r.code, 2);
    QVERIFY(r.out.isEmpty());
}

void TestCliTts::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("blank word") << QStringList{"tts", "  "} << "请输入单词";
    QTest::newRow("forced engine unreachable") << QStringList{"tts", "--engine", "youdao", "hello"}
                                               << "有道发音下载失败：无法连接到服务器，请检查网络连接";
    QTest::newRow("forced Baidu without keys") << QStringList{"tts", "--engine", "baidu", "hello"}
                                               << "未配置百度语音 API Key，请在设置中填写";
}

void TestCliTts::failures()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const TimedRun r = run_timed(cli_path(), args);
    QCOMPARE(r.code, 1);
    QVERIFY(r.out.isEmpty());
    const QStringList lines = QString::fromUtf8(r.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(lines.size() - 1), message);
    QVERIFY(!r.err.contains("127.0.0.1"));
}

void TestCliTts::play_waits_for_the_end_of_the_clip()
{
    qputenv("CORVANE_VLC_OPTIONS", "--aout=dummy --vout=dummy");
    const TimedRun r = run_timed(cli_path(), {"tts", "--engine", "builtin", "--play", "hello"});
    qunsetenv("CORVANE_VLC_OPTIONS");
    QCOMPARE(r.code, 0);
    QVERIFY(!path_of(r).isEmpty());
    // libVLC's dummy output does not keep real time, so only the end is checked: the clip was
    // played through and the program left on its own.
    QVERIFY2(r.ms < 15000, qPrintable(QString::number(r.ms)));
    QVERIFY2(!r.err.contains("error"), r.err.constData());
}

QTEST_MAIN(TestCliTts)
#include "test_cli_tts.moc"
