#include "fakes/temp_home.h"
#include "utils/app_temp.h"

#include <QtTest>

namespace {

QString make_file(const QString &path, int age_seconds, const QDateTime &now)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
    f.flush();   // a later flush would move the time again
    f.setFileTime(now.addSecs(-age_seconds), QFileDevice::FileModificationTime);
    f.close();
    return path;
}

} // namespace

class TestAppTemp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sweep_ages_data();
    void sweep_ages();
    void files_in_use_survive_sweep_and_purge();
    void stale_cleanup_patterns_data();
    void stale_cleanup_patterns();
    void setup_redirects_and_empties();
};

void TestAppTemp::sweep_ages_data()
{
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("survives");
    QTest::newRow("59 s") << 59 << true;
    QTest::newRow("61 s") << 61 << false;
    QTest::newRow("a day") << 86400 << false;
}

void TestAppTemp::sweep_ages()
{
    QFETCH(int, age);
    QFETCH(bool, survives);
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    const QString file = make_file(dir.path() + "/vlc-cache.tmp", age, now);
    make_file(dir.path() + "/sub/old.vtt", 10000, now);   // folders are not the sweeper's
    sweep_temp_once(dir.path(), now);
    QCOMPARE(QFile::exists(file), survives);
    QVERIFY(QFile::exists(dir.path() + "/sub/old.vtt"));
}

void TestAppTemp::files_in_use_survive_sweep_and_purge()
{
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    const QString held = make_file(dir.path() + "/stream.tmp", 3600, now);
    const QString nested = make_file(dir.path() + "/rec/corvane_rec_1.wav", 3600, now);
    const QString loose = make_file(dir.path() + "/loose.tmp", 3600, now);
    QFile a(held), b(nested);
    QVERIFY(a.open(QIODevice::ReadOnly));
    QVERIFY(b.open(QIODevice::ReadOnly));

    QCOMPARE(sweep_temp_once(dir.path(), now), 1);
    QVERIFY(QFile::exists(held));
    QVERIFY(!QFile::exists(loose));

    make_file(dir.path() + "/free/x.bin", 0, now);
    _purge_dir(dir.path());
    QVERIFY(QFile::exists(held));
    QVERIFY(QFile::exists(nested));   // its folder holds an open file
    QVERIFY(!QFile::exists(dir.path() + "/free"));

    a.close();
    b.close();
    _purge_dir(dir.path());
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY(QDir(dir.path()).exists());
}

void TestAppTemp::stale_cleanup_patterns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("age");
    QTest::addColumn<bool>("survives");
    QTest::newRow("old caption") << "corvane_cap_ab12.vtt" << 90000 << false;
    QTest::newRow("old recording") << "corvane_rec_1.wav" << 90000 << false;
    QTest::newRow("fresh caption") << "corvane_cap_ab12.vtt" << 3600 << true;
    QTest::newRow("other old file") << "notes.vtt" << 90000 << true;
    QTest::newRow("wrong extension") << "corvane_rec_1.mp3" << 90000 << true;
}

void TestAppTemp::stale_cleanup_patterns()
{
    QFETCH(QString, name);
    QFETCH(int, age);
    QFETCH(bool, survives);
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    const QString file = make_file(dir.path() + "/" + name, age, now);
    _cleanup_stale_temp(dir.path(), now);
    QCOMPARE(QFile::exists(file), survives);
}

void TestAppTemp::setup_redirects_and_empties()
{
    TempHome home;
    // Left over by a run that was killed.
    make_file(home.data("runtime_temp/orphan.tmp"), 5, QDateTime::currentDateTime());
    QVERIFY(_setup_app_temp());
    QCOMPARE(QDir::tempPath(), home.data("runtime_temp"));
    QCOMPARE(qEnvironmentVariable("TMP"), home.data("runtime_temp"));
    QCOMPARE(qEnvironmentVariable("TEMP"), home.data("runtime_temp"));
    QVERIFY(!QFile::exists(home.data("runtime_temp/orphan.tmp")));
    make_file(home.data("runtime_temp/during.tmp"), 0, QDateTime::currentDateTime());
    _cleanup_app_temp_on_exit();
    QVERIFY(!QFile::exists(home.data("runtime_temp/during.tmp")));
}

QTEST_GUILESS_MAIN(TestAppTemp)
#include "test_app_temp.moc"
