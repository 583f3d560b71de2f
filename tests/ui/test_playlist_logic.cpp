/*
 * Checks the playlist rules without any widgets: sorting, shuffling, duration probing, filtering,
 * moving, adding, folder scanning and choosing the next video. Most checks work on plain path
 * lists, while sorting by size or date reads real files. The five files made once in initTestCase
 * are shared by the sort, unreadable-file and shuffle tests, which only read them. Expected orders
 * are written as file numbers, so entry n means files_[n - 1].
 */
#include "ui/playlist_logic.h"
#include "utils/app_error.h"

#include <QDateTime>
#include <QtTest>

using namespace playlist;

// Five files chosen so that every key has a tie; a sort that is not stable, or that reverses
// an ascending result for the other direction, puts the tied files the wrong way round.
//   1 A/b.mp4   30 bytes  +20 s  5 s
//   2 A/a.WEBM  10 bytes  +10 s  5 s
//   3 B/b.mp4   10 bytes  +10 s  unknown
//   4 A/a.avi   20 bytes  +30 s  2 s
//   5 A/B.mp4   30 bytes  +20 s  unknown
class TestPlaylistLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sort_keeps_ties_data();
    void sort_keeps_ties();
    void unreadable_files_sort_as_zero();
    void shuffle_keeps_the_set();
    void probe_stops_when_asked();
    void filter_data();
    void filter();
    void moves_data();
    void moves();
    void new_paths_skip_listed();
    void folder_scan();
    void next_path_data();
    void next_path();
    void add_filter_lists_sorted_extensions();

private:
    // Owns the folder with the five files and deletes it when the test object goes, so the paths
    // in files_ are valid for the whole run.
    QTemporaryDir dir_;
    QStringList files_;
    Durations durations_;
};

// QtTest calls this once before the other slots, and a failed check here keeps them from running.
// The order of the table fixes the file numbers used by the expected results.
void TestPlaylistLogic::initTestCase()
{
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("A")));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("B")));
    // Times are set explicitly from one base, so two files of the same age tie exactly however
    // long it takes to create them.
    const QDateTime base = QDateTime::currentDateTime().addDays(-1);
    const struct {
        const char *name;
        int size;
        int age;
    } table[] = {{"A/b.mp4", 30, 20},
                 {"A/a.WEBM", 10, 10},
                 {"B/b.mp4", 10, 10},
                 {"A/a.avi", 20, 30},
                 {"A/B.mp4", 30, 20}};
    for (const auto &row : table) {
        QFile f(dir_.filePath(QString::fromLatin1(row.name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(row.size, 'x'));
        f.flush(); // a later write would set the time again
        QVERIFY(f.setFileTime(base.addSecs(row.age), QFileDevice::FileModificationTime));
        files_ << f.fileName();
    }
    // Files 3 and 5 get no entry; these are the ones the table calls unknown.
    durations_ = {{files_[0], 5.0}, {files_[1], 5.0}, {files_[3], 2.0}};
}

void TestPlaylistLogic::sort_keeps_ties_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QList<int>>("order"); // file numbers as in the table above
    // The title leaves out the extension and ignores letter case: files 2 and 4 tie as "a", files
    // 1, 3 and 5 as "b". Each group keeps its input order in both directions.
    QTest::newRow("title up") << "title" << true << QList<int>{2, 4, 1, 3, 5};
    QTest::newRow("title down") << "title" << false << QList<int>{1, 3, 5, 2, 4};
    // With the extension included, a.avi comes before a.WEBM, so files 2 and 4 no longer tie. The
    // three b.mp4 names still do.
    QTest::newRow("filename up") << "filename" << true << QList<int>{4, 2, 1, 3, 5};
    QTest::newRow("filename down") << "filename" << false << QList<int>{1, 3, 5, 2, 4};
    QTest::newRow("ext up") << "ext" << true << QList<int>{4, 1, 3, 5, 2};
    QTest::newRow("ext down") << "ext" << false << QList<int>{2, 1, 3, 5, 4};
    QTest::newRow("size up") << "size" << true << QList<int>{2, 3, 4, 1, 5};
    QTest::newRow("size down") << "size" << false << QList<int>{1, 5, 4, 2, 3};
    // An unknown duration counts as 0, so files 3 and 5 come before the 2 s of file 4 and the 5 s
    // of files 1 and 2.
    QTest::newRow("duration up, unknown first") << "duration" << true << QList<int>{3, 5, 4, 1, 2};
    QTest::newRow("duration down, unknown last") << "duration" << false << QList<int>{1, 2, 4, 3, 5};
    QTest::newRow("date up") << "date" << true << QList<int>{2, 3, 1, 5, 4};
    QTest::newRow("date down") << "date" << false << QList<int>{4, 1, 5, 2, 3};
    // Within a folder the file name decides: 4, 2, then the tie 1, 5 in A, and 3 in B last. Going
    // down reverses the names as well as the folders, but not the tie.
    QTest::newRow("folder up") << "folder" << true << QList<int>{4, 2, 1, 5, 3};
    QTest::newRow("folder down") << "folder" << false << QList<int>{3, 1, 5, 2, 4};
    QTest::newRow("unknown key as file name") << "bogus" << true << QList<int>{4, 2, 1, 3, 5};
}

void TestPlaylistLogic::sort_keeps_ties()
{
    QFETCH(QString, key);
    QFETCH(bool, ascending);
    QFETCH(QList<int>, order);
    QStringList expected;
    for (int n : order)
        expected << files_[n - 1];
    QCOMPARE(sorted_paths(files_, key, ascending, durations_), expected);
    // Sorting the result again changes nothing: ties stay as they came.
    QCOMPARE(sorted_paths(expected, key, ascending, durations_), expected);
}

void TestPlaylistLogic::unreadable_files_sort_as_zero()
{
    const QString gone = dir_.filePath(QStringLiteral("gone.mp4"));
    // The missing file sits in the middle, so it comes first only if its size and date are taken
    // as zero. For size the values are 20, 0 and 10.
    const QStringList list = {files_[3], gone, files_[1]};
    QCOMPARE(sorted_paths(list, QStringLiteral("size"), true, {}), (QStringList{gone, files_[1], files_[3]}));
    QCOMPARE(sorted_paths(list, QStringLiteral("date"), true, {}), (QStringList{gone, files_[1], files_[3]}));
    // The missing file has no known duration either, yet it is not offered for probing. In the
    // next check files 3 and 5 are, because they exist and have no entry.
    QCOMPARE(unprobed_paths(list, durations_), QStringList());
    QCOMPARE(unprobed_paths(files_, durations_), (QStringList{files_[2], files_[4]}));
}

void TestPlaylistLogic::shuffle_keeps_the_set()
{
    QStringList sorted_input = files_;
    std::sort(sorted_input.begin(), sorted_input.end());
    QSet<QString> first_seen;
    // Fixed seeds make a failure repeatable. Comparing sorted copies shows that no path is lost or
    // doubled, whatever the order.
    for (unsigned seed = 0; seed < 60; ++seed) {
        std::mt19937 rng(seed);
        QStringList out = shuffled(files_, rng);
        first_seen.insert(out.first());
        std::sort(out.begin(), out.end());
        QCOMPARE(out, sorted_input);
    }
    // Every file can come first: the whole list is mixed, not just its tail.
    QCOMPARE(first_seen.size(), files_.size());
}

void TestPlaylistLogic::probe_stops_when_asked()
{
    std::atomic<bool> stop{false};
    QStringList asked;
    const auto probe = [&](const QString &p) -> std::optional<double> {
        asked << p;
        // The stop is raised while /v/b is being read. Its value is still kept, and the flag is
        // looked at before the next file, so /v/c is never asked about.
        if (p == QLatin1String("/v/b"))
            stop = true;
        if (p == QLatin1String("/v/a"))
            return std::nullopt; // unreadable: left out
        return 4.0;
    };
    const Durations found = probe_durations({"/v/a", "/v/b", "/v/c"}, probe, &stop);
    QCOMPARE(asked, (QStringList{"/v/a", "/v/b"}));
    QCOMPARE(found, (Durations{{"/v/b", 4.0}}));
}

void TestPlaylistLogic::filter_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hidden");
    // Blanks around the text are trimmed and letter case is ignored, so "  MKV " is looked for as
    // "mkv" anywhere in the name.
    QTest::newRow("blanks and letter case") << "Show.s01e01.mkv"
                                            << "  MKV " << false;
    QTest::newRow("not contained") << "Show.s01e01.mp4"
                                   << "  MKV " << true;
    QTest::newRow("empty text shows all") << "a.mp4"
                                          << "" << false;
    QTest::newRow("only blanks shows all") << "a.mp4"
                                           << "   " << false;
    QTest::newRow("Chinese name") << "老友记 第一集.mp4"
                                  << "第一" << false;
    QTest::newRow("inner blank kept") << "ab.mp4"
                                      << "a b" << true;
}

void TestPlaylistLogic::filter()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(bool, hidden);
    QCOMPARE(hidden_by_filter(name, text), hidden);
}

void TestPlaylistLogic::moves_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("move");
    QTest::addColumn<int>("target"); // -1: stays
    QTest::newRow("top item up") << 0 << 4 << int(Move::Up) << -1;
    QTest::newRow("top item to top") << 0 << 4 << int(Move::Top) << -1;
    QTest::newRow("bottom item down") << 3 << 4 << int(Move::Down) << -1;
    QTest::newRow("bottom item to bottom") << 3 << 4 << int(Move::Bottom) << -1;
    QTest::newRow("one item") << 0 << 1 << int(Move::Bottom) << -1;
    QTest::newRow("nothing selected") << -1 << 4 << int(Move::Top) << -1;
    QTest::newRow("up") << 2 << 4 << int(Move::Up) << 1;
    QTest::newRow("down") << 1 << 4 << int(Move::Down) << 2;
    QTest::newRow("to top") << 2 << 4 << int(Move::Top) << 0;
    QTest::newRow("to bottom") << 1 << 4 << int(Move::Bottom) << 3;
}

void TestPlaylistLogic::moves()
{
    QFETCH(int, row);
    QFETCH(int, count);
    QFETCH(int, move);
    QFETCH(int, target);
    // An empty result means the item stays and is mapped to -1, which cannot be a real target row.
    // The move is stored as an int in the table and turned back into the enum here.
    QCOMPARE(move_target(row, count, Move(move)).value_or(-1), target);
}

void TestPlaylistLogic::new_paths_skip_listed()
{
    const QStringList listed = {QStringLiteral("/v/a.mp4"), QStringLiteral("/v/b.mp4")};
    // A result keeps the order of the incoming paths. In the next check /v/c.mp4 is given twice
    // but added once, so duplicates within the new paths are dropped too.
    QCOMPARE(new_paths(listed, {QStringLiteral("/v/b.mp4")}), QStringList());
    // Exact text: another spelling of a listed path is a new entry.
    QCOMPARE(new_paths(listed, {QStringLiteral("/v/c.mp4"), QStringLiteral("/v/a.mp4"),
                                QStringLiteral("/v/A.mp4"), QStringLiteral("/v/c.mp4")}),
             (QStringList{QStringLiteral("/v/c.mp4"), QStringLiteral("/v/A.mp4")}));
}

void TestPlaylistLogic::folder_scan()
{
    QTemporaryDir dir;
    for (const char *name : {"b.MP4", "a.mkv", "c.txt", "d.wmv", "noext", "sub/e.mp4"}) {
        // Creates the parent folder first, which matters for sub/e.mp4; opening a file for writing
        // does not create folders.
        QDir(dir.path()).mkpath(QFileInfo(dir.filePath(QString::fromLatin1(name))).path());
        QFile f(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.mp4"))); // a folder is not a video
    const QStringList found = scan_video_folder(dir.path());
    // Sorting first makes the check independent of the order the scan returns. The subfolder is
    // not entered, and b.MP4 shows that the extension is matched without regard to case.
    QCOMPARE(sorted_paths(found, QStringLiteral("filename"), true, {}),
             (QStringList{dir.filePath(QStringLiteral("a.mkv")), dir.filePath(QStringLiteral("b.MP4")),
                          dir.filePath(QStringLiteral("d.wmv"))}));
    // A folder that cannot be read raises an error, so callers can tell it from one that has no
    // videos.
    QVERIFY_THROWS_EXCEPTION(AppError, scan_video_folder(dir.filePath(QStringLiteral("missing"))));
}

void TestPlaylistLogic::next_path_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("unplayable");
    QTest::addColumn<QString>("next"); // empty: none
    QTest::newRow("the following one") << "/v/b" << QStringList{} << "/v/c";
    QTest::newRow("skips what cannot play") << "/v/a" << QStringList{"/v/b"} << "/v/c";
    QTest::newRow("end of the list") << "/v/c" << QStringList{} << "";
    QTest::newRow("nothing playable after") << "/v/b" << QStringList{"/v/c"} << "";
    QTest::newRow("not listed") << "/v/x" << QStringList{} << "";
}

void TestPlaylistLogic::next_path()
{
    QFETCH(QString, current);
    QFETCH(QStringList, unplayable);
    QFETCH(QString, next);
    const QStringList list = {QStringLiteral("/v/a"), QStringLiteral("/v/b"), QStringLiteral("/v/c")};
    const auto playable = [&](const QString &p) { return !unplayable.contains(p); };
    // The namespace is needed: inside this member function a plain next_path would find the test
    // slot of the same name. An empty result and an empty string compare alike here, and the
    // search does not wrap round to the start.
    QCOMPARE(playlist::next_path(list, current, playable).value_or(QString()), next);
}

void TestPlaylistLogic::add_filter_lists_sorted_extensions()
{
    QCOMPARE(
        add_files_filter(),
        QStringLiteral("视频文件 (*.avi *.flv *.m4v *.mkv *.mov *.mp4 *.ts *.webm *.wmv);;所有文件 (*.*)"));
}

// Starts without a GUI application, which is enough because no widget is created.
QTEST_GUILESS_MAIN(TestPlaylistLogic)
#include "test_playlist_logic.moc"
