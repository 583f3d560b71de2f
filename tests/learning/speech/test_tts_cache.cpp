/*
 * Checks the file cache that the speech engines share: how names are formed, when a file counts as
 * valid, and how tts_common::cached turns a producer's partial file into a result. cache_path()
 * gives the place of a file and prepares the folder; cached() then returns a valid file at once or
 * runs the producer on a separate partial path and accepts the outcome only if size and content
 * pass. Two tests run it from several threads to show that locking is per file. The last one
 * checks the silent warm-up clip byte by byte and with ffprobe.
 */
#include "fakes/temp_home.h"
#include "fakes/test_support.h"
#include "fakes/tts_env.h"
#include "learning/speech/tts.h"
#include "learning/speech/tts_common.h"
#include "utils/app_error.h"

#include <QProcess>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// QVERIFY returns only from this helper when it fails: the test is marked as failed, but the
// caller carries on.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestTtsCache : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A fresh home for each test and row. It gives each one an empty cache folder whose first use
    // is still to come, which the sweep of stale partial files depends on.
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }
    void names_data();
    void names();
    void validity_data();
    void validity();
    void valid_file_is_returned_without_synthesis();
    void failures_leave_nothing_data();
    void failures_leave_nothing();
    void partial_file_never_counts_and_stale_ones_go();
    void one_synthesis_per_file_at_a_time();
    void different_files_do_not_wait_for_each_other();
    void warmup_clip_is_a_fifth_of_a_second_of_silence();

private:
    std::unique_ptr<TempHome> home_;
};

void TestTtsCache::names_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("name");
    // md5sum of the prefix followed by the lower-cased text.
    QTest::newRow("edge") << "edge_" << "hello" << ".mp3" << "e0165225217b509919556205c98df21e.mp3";
    // Gives the same hash as the row above, so the spelling of a word does not multiply its files.
    QTest::newRow("edge, capitals") << "edge_" << "HeLLo" << ".mp3" << "e0165225217b509919556205c98df21e.mp3";
    // The accent is part of the prefix, which keeps the American and British recordings of one
    // word apart.
    QTest::newRow("youdao us") << "youdao_us_" << "hello" << ".mp3" << "bcfc497489a72213b1653548f42dcd11.mp3";
    QTest::newRow("youdao uk") << "youdao_uk_" << "Hello" << ".mp3" << "c8d35aa54568dcae721602f3d7234f4c.mp3";
    QTest::newRow("google") << "gtts_" << "hello" << ".mp3" << "51afa0440d518b2618364f17d80ed688.mp3";
    QTest::newRow("piper") << "piper_" << "hello" << ".wav" << "0fb18eecc06da0d1fdeaa571882fcf7c.wav";
    QTest::newRow("baidu") << "baidu_" << "hello" << ".mp3" << "1cfccf99ba7231ee2c91d27d32456046.mp3";
    QTest::newRow("built-in") << "builtin_" << "hello" << ".wav" << "7db035eef5fc90c9ad7326376daf3a16.wav";
    // With an empty prefix the hash covers the text alone. This is the name the warm-up clip test
    // expects.
    QTest::newRow("warm-up") << "" << "__warmup_silence__" << ".wav" << "08be34ebd8c06f1b75e1f1f773b3ed5b.wav";
    QTest::newRow("edge text, UTF-8") << "edge_zh-CN-XiaoxiaoNeural_" << "你好" << ".mp3"
                                      << "c74603594c49ef6eb66d651d4aff7bb7.mp3";
}

void TestTtsCache::names()
{
    QFETCH(QString, prefix);
    QFETCH(QString, text);
    QFETCH(QString, extension);
    QFETCH(QString, name);
    QCOMPARE(tts_common::cache_name(prefix, text, extension), name);
    QCOMPARE(tts_common::cache_path(prefix, text, extension), home_->data(QStringLiteral("tts_cache/")) + name);
    // Nothing in this test creates the folder, so it must be cache_path() that did.
    QVERIFY(QFileInfo(home_->data(QStringLiteral("tts_cache"))).isDir());
}

// The minimum size is inclusive: with 1024 required, 1023 bytes are refused and 1024 accepted. The
// minimum depends on the caller, such as 256 or 64 in the later rows.
void TestTtsCache::validity_data()
{
    QTest::addColumn<int>("size");   // -1: no file, -2: a folder
    QTest::addColumn<int>("min_size");
    QTest::addColumn<bool>("valid");
    QTest::newRow("missing") << -1 << 1 << false;
    // A minimum of 0 rules out size as the reason for refusal, so a folder is turned down for not
    // being a file.
    QTest::newRow("folder") << -2 << 0 << false;
    QTest::newRow("one byte short") << 1023 << 1024 << false;
    QTest::newRow("exactly the size") << 1024 << 1024 << true;
    QTest::newRow("wav 256") << 256 << 256 << true;
    QTest::newRow("warm-up 63") << 63 << 64 << false;
}

void TestTtsCache::validity()
{
    QFETCH(int, size);
    QFETCH(int, min_size);
    QFETCH(bool, valid);
    const QString path = tts_common::cache_path(QStringLiteral("x_"), QStringLiteral("v"), QStringLiteral(".mp3"));
    // mkpath() creates a folder at the very path where the file would be.
    if (size == -2)
        QVERIFY(QDir().mkpath(path));
    else if (size >= 0)
        write_file(path, QByteArray(size, 'x'));
    QCOMPARE(tts_common::is_valid_cache_file(path, min_size), valid);
}

void TestTtsCache::valid_file_is_returned_without_synthesis()
{
    const QString path = tts_common::cache_path(QStringLiteral("t_"), QStringLiteral("w"), QStringLiteral(".mp3"));
    // Exactly the minimum of 1024 bytes, the smallest file that must still be reused.
    write_file(path, QByteArray(1024, 'k'));
    bool produced = false;
    // The producer only raises a flag and writes nothing, so calling it would show both in the
    // flag and in a "bad" failure.
    QCOMPARE(tts_common::cached(path, 1024, [&](const QString &) { produced = true; }, QStringLiteral("bad")), path);
    QVERIFY(!produced);
}

// Each row breaks one condition and keeps the others in order, so its message can come from that
// cause alone.
void TestTtsCache::failures_leave_nothing_data()
{
    QTest::addColumn<QByteArray>("before");     // what the cache held ("-": nothing)
    QTest::addColumn<QByteArray>("written");    // what the engine wrote before it ended
    QTest::addColumn<bool>("engine_throws");
    QTest::addColumn<bool>("content_ok");
    QTest::addColumn<QString>("message");
    // 5000 bytes with accepted content would make a valid file; the exception alone must be enough
    // to discard it.
    QTest::newRow("engine fails midway") << QByteArray("-") << QByteArray(5000, 'p') << true << true << "engine down";
    QTest::newRow("too small") << QByteArray("-") << QByteArray(100, 'p') << false << true << "bad file";
    QTest::newRow("empty") << QByteArray("-") << QByteArray() << false << true << "bad file";
    // Large enough for the minimum of 1024, so the refusal can come only from the content check.
    QTest::newRow("content refused") << QByteArray("-") << QByteArray(5000, '<') << false << false << "bad file";
    // An invalid file found where the result belongs is deleted before synthesis.
    QTest::newRow("invalid file before") << QByteArray(10, 'o') << QByteArray() << true << true << "engine down";
}

void TestTtsCache::failures_leave_nothing()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, written);
    QFETCH(bool, engine_throws);
    QFETCH(bool, content_ok);
    QFETCH(QString, message);
    const QString path = tts_common::cache_path(QStringLiteral("t_"), QStringLiteral("fail"), QStringLiteral(".mp3"));
    // "-" stands for no file at all, which an empty array could not express without being confused
    // with an empty file.
    if (before != "-")
        write_file(path, before);
    QString partial_seen;
    const QString got = failure_of([&] {
        tts_common::cached(
            path, 1024,
            [&](const QString &partial) {
                // By the time the producer runs, an invalid file from before must already be gone;
                // otherwise it would survive an engine that then fails.
                QVERIFY(!QFile::exists(path));
                partial_seen = partial;
                // Writing comes before throwing, so there is a partial file for cached() to clean
                // up.
                write_file(partial, written);
                if (engine_throws)
                    throw AppError(QStringLiteral("engine down"));
            },
            QStringLiteral("bad file"), [&](const QString &) { return content_ok; });
    });
    QCOMPARE(got, message);
    // The partial file lies beside the result and so on the same file system, where a rename needs
    // no copying.
    QCOMPARE(QFileInfo(partial_seen).absolutePath(), QFileInfo(path).absolutePath());
    QCOMPARE(files_in(home_->data(QStringLiteral("tts_cache"))), QStringList());
}

void TestTtsCache::partial_file_never_counts_and_stale_ones_go()
{
    // A process killed while writing leaves only its partial file; the result is still missing,
    // so the next call synthesizes again.
    const QString dir = home_->data(QStringLiteral("tts_cache"));
    // The folder is made by hand because calling cache_path() now would trigger the sweep before
    // the two partial files are there.
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QLatin1Char('/') + tts_common::cache_name(QStringLiteral("t_"), QStringLiteral("k"), QStringLiteral(".mp3"));
    // Partial files are named after the result with a leading dot, a tag of their own and the
    // ending .part, so several can exist for one result.
    const QString fresh = QStringLiteral("%1/.%2.aaaa.part").arg(dir, QFileInfo(path).fileName());
    const QString stale = QStringLiteral("%1/.%2.bbbb.part").arg(dir, QFileInfo(path).fileName());
    write_file(fresh, QByteArray(4000, 'h'));
    write_file(stale, QByteArray(4000, 'h'));
    QFile old(stale);
    QVERIFY(old.open(QIODevice::ReadWrite));
    // Dates the file back by one hour. Age is the only thing that matters here, since both partial
    // files have the same size and content.
    QVERIFY(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    old.close();

    // The first use of the folder in this run sweeps it.
    QCOMPARE(tts_common::cache_path(QStringLiteral("t_"), QStringLiteral("k"), QStringLiteral(".mp3")), path);
    int produced = 0;
    tts_common::cached(
        path, 1024,
        [&](const QString &partial) {
            ++produced;
            write_file(partial, QByteArray(2000, 'n'));
        },
        QStringLiteral("bad"));
    // The recent partial file holds 4000 bytes, well above the minimum of 1024, and still must not
    // pass for the result.
    QCOMPARE(produced, 1);
    // The stale partial file went on first use; a recent one may belong to a synthesis still
    // running in another of our processes and stays.
    QVERIFY(!QFile::exists(stale));
    QVERIFY(QFile::exists(fresh));
    // 2000 bytes is what the producer wrote; 4000 would mean that a leftover partial file had been
    // taken over.
    QCOMPARE(QFileInfo(path).size(), 2000);
}

// Four threads ask for the same missing file. One synthesizes; the others have to wait and then
// find a valid file of 2048 bytes.
void TestTtsCache::one_synthesis_per_file_at_a_time()
{
    const QString path = tts_common::cache_path(QStringLiteral("t_"), QStringLiteral("same"), QStringLiteral(".mp3"));
    std::atomic<int> produced{0};
    QString results[4];
    std::vector<std::thread> threads;
    for (auto &result : results)
        threads.emplace_back([&] {
            result = tts_common::cached(
                path, 1024,
                [&](const QString &partial) {
                    ++produced;
                    // Keeps the first synthesis running long enough for the other threads to
                    // arrive while the file is still missing.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    QFile f(partial);
                    // No QVERIFY on the worker threads; the test judges the outcome after joining
                    // them.
                    f.open(QIODevice::WriteOnly);
                    f.write(QByteArray(2048, 's'));
                },
                QStringLiteral("bad"));
        });
    for (auto &t : threads)
        t.join();
    QCOMPARE(produced.load(), 1);
    for (const QString &r : results)
        QCOMPARE(r, path);
}

// Counterpart of the previous test: the lock must belong to the file, since one lock for the whole
// cache would make every word wait for the others.
void TestTtsCache::different_files_do_not_wait_for_each_other()
{
    // The number of producers running now, and the highest number seen at once.
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            const QString path =
                tts_common::cache_path(QStringLiteral("t_"), QStringLiteral("word%1").arg(i), QStringLiteral(".mp3"));
            tts_common::cached(
                path, 1,
                [&](const QString &partial) {
                    const int now = ++inside;
                    int seen = most.load();
                    // Raises the maximum without a lock. A failed exchange reloads seen: if now is
                    // 2 and another thread has just stored 3, seen becomes 3 and the loop ends
                    // without lowering it.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    // The long stay makes the producers overlap if nothing holds them back.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    --inside;
                    QFile f(partial);
                    f.open(QIODevice::WriteOnly);
                    f.write("x");
                },
                QStringLiteral("bad"));
        });
    for (auto &t : threads)
        t.join();
    // Two at once already disprove a common lock; asking for three would fail whenever the system
    // starts one thread late.
    QVERIFY2(most.load() >= 2, "syntheses of different files ran one after another");
}

void TestTtsCache::warmup_clip_is_a_fifth_of_a_second_of_silence()
{
    const QString path = tts::_warmup_clip();
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("08be34ebd8c06f1b75e1f1f773b3ed5b.wav"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // A 44-byte WAV header, then 0.2 s at 22050 samples per second with 2 bytes each: 4410
    // samples, 8820 bytes.
    QCOMPARE(bytes.size(), 44 + 8820);
    // In signed 16-bit samples silence is zero.
    QCOMPARE(bytes.mid(44), QByteArray(8820, '\0'));
    f.close();

    QProcess probe;
    probe.start(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels,duration",
                                            "-of", "default=noprint_wrappers=1", path});
    // Also false if ffprobe cannot be started, so the test needs that program installed.
    QVERIFY(probe.waitForFinished(10000));
    const QString info = QString::fromUtf8(probe.readAllStandardOutput());
    QVERIFY2(info.contains(QLatin1String("codec_name=pcm_s16le")), qPrintable(info));
    QVERIFY(info.contains(QLatin1String("sample_rate=22050")));
    QVERIFY(info.contains(QLatin1String("channels=1")));
    QVERIFY(info.contains(QLatin1String("duration=0.200000")));

    // A clip cut short is written again.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // 40 bytes do not even complete the header, so the next call must notice the damage and not
    // return the file merely because it exists.
    f.write(bytes.left(40));
    f.close();
    QCOMPARE(tts::_warmup_clip(), path);
    QCOMPARE(QFileInfo(path).size(), 44 + 8820);
}

QTEST_MAIN(TestTtsCache)
#include "test_tts_cache.moc"
