#include "fakes/temp_home.h"
#include "storage/recent_files.h"

#include <QtTest>

class TestRecentFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void add_moves_to_front_and_caps();
    void vanished_and_invalid_entries_drop_out();
    void unreadable_list_is_empty_data();
    void unreadable_list_is_empty();

private:
    QString make_file(const QTemporaryDir &dir, const QString &name)
    {
        const QString path = dir.path() + QLatin1Char('/') + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }
};

void TestRecentFiles::add_moves_to_front_and_caps()
{
    TempHome home;
    QTemporaryDir videos;
    QStringList paths;
    for (int i = 0; i < 11; ++i)
        paths << make_file(videos, QStringLiteral("视频 %1.mp4").arg(i));
    add_recent_video(paths[0]);
    add_recent_video(paths[1]);
    add_recent_video(paths[0]);
    QCOMPARE(load_recent_videos(), (QStringList{paths[0], paths[1]}));
    for (int i = 2; i < 11; ++i)
        add_recent_video(paths[i]);
    const QStringList list = load_recent_videos();
    QCOMPARE(list.size(), MAX_RECENT);
    QCOMPARE(list.first(), paths[10]);
    QVERIFY(!list.contains(paths[1]));   // the oldest dropped
    // Written readable: UTF-8, not escaped.
    QFile f(home.data("recent_videos.json"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().contains("视频 10.mp4"));
    // Subtitles keep a list of their own; empty and missing paths are ignored.
    add_recent_subtitle(QString());
    add_recent_subtitle(videos.path() + "/missing.srt");
    QVERIFY(load_recent_subtitles().isEmpty());
}

void TestRecentFiles::vanished_and_invalid_entries_drop_out()
{
    TempHome home;
    QTemporaryDir dir;
    const QString a = make_file(dir, "a.srt");
    const QString b = make_file(dir, "b.srt");
    add_recent_subtitle(a);
    add_recent_subtitle(b);
    QFile::remove(a);
    QCOMPARE(load_recent_subtitles(), QStringList{b});
    add_recent_subtitle(dir.path());   // a folder is not a file
    QCOMPARE(load_recent_subtitles(), QStringList{b});
}

void TestRecentFiles::unreadable_list_is_empty_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("garbage") << QByteArray("not json");
    QTest::newRow("object") << QByteArray(R"({"a": 1})");
    QTest::newRow("non-strings") << QByteArray("[1, null, {}]");
}

void TestRecentFiles::unreadable_list_is_empty()
{
    QFETCH(QByteArray, content);
    TempHome home;
    QDir().mkpath(home.data());
    QFile f(home.data("recent_videos.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();
    QVERIFY(load_recent_videos().isEmpty());
}

QTEST_GUILESS_MAIN(TestRecentFiles)
#include "test_recent_files.moc"
