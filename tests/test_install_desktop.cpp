#include "utils/app_info.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kScript = QStringLiteral(CORVANE_TEST_DATA "/../../scripts/install_desktop.sh");
const QString kIcon = QStringLiteral(CORVANE_TEST_DATA "/../../assets/icon.png");

QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The script run for a user whose home is `home`; extra variables on top.
int run_script(const QString &home, const QStringList &args, const QMap<QString, QString> &extra = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.remove("XDG_DATA_HOME");
    env.remove("XDG_CONFIG_HOME");
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("bash"), QStringList{kScript} + args);
    if (!p.waitForFinished(30000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString line_of(const QByteArray &entry, const QString &key)
{
    for (const QByteArray &line : entry.split('\n'))
        if (line.startsWith(key.toUtf8() + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    return {};
}

} // namespace

// `make install-desktop`: the menu entry and icon for the current user.
class TestInstallDesktop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entry_and_icon_data();
    void entry_and_icon();
    void xdg_mime_names_the_entry();
};

void TestInstallDesktop::entry_and_icon_data()
{
    QTest::addColumn<bool>("own_data_home");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::newRow("default data folder") << false << QStringLiteral("/opt/corvane/bin/corvane")
                                         << QStringLiteral("\"/opt/corvane/bin/corvane\" %f");
    // The desktop reads $ and spaces in Exec as its own unless quoted and escaped.
    QTest::newRow("XDG_DATA_HOME, odd path") << true << QStringLiteral("/opt/澄屿 $x/corvane")
                                             << QStringLiteral("\"/opt/澄屿 \\\\$x/corvane\" %f");
}

void TestInstallDesktop::entry_and_icon()
{
    QFETCH(bool, own_data_home);
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QTemporaryDir home, data_home;
    QMap<QString, QString> extra;
    if (own_data_home)
        extra.insert(QStringLiteral("XDG_DATA_HOME"), data_home.path());
    QCOMPARE(run_script(home.path(), {program}, extra), 0);

    const QString data = own_data_home ? data_home.path() : home.path() + QStringLiteral("/.local/share");
    // The window names the same entry, or the desktop shows it without its icon and name.
    const QString entry_path =
        data + QStringLiteral("/applications/%1.desktop").arg(QString::fromLatin1(APP_DESKTOP_ID));
    const QByteArray entry = read_all(entry_path);
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QCOMPARE(line_of(entry, QStringLiteral("Exec")), exec);
    QCOMPARE(line_of(entry, QStringLiteral("Icon")), QStringLiteral("corvane"));
    const QStringList types = line_of(entry, QStringLiteral("MimeType")).split(QLatin1Char(';'));
    for (const char *type :
         {"video/mp4", "video/x-matroska", "application/x-subrip", "text/x-ssa", "text/vtt"})
        QVERIFY2(types.contains(QLatin1String(type)), type);
    QCOMPARE(read_all(data + QStringLiteral("/icons/hicolor/256x256/apps/corvane.png")), read_all(kIcon));
    if (own_data_home)
        QVERIFY(!QDir(home.path() + QStringLiteral("/.local")).exists());
}

void TestInstallDesktop::xdg_mime_names_the_entry()
{
    const QString xdg_mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdg_mime.isEmpty())
        QSKIP("xdg-mime is not installed (package xdg-utils): the default application cannot be checked");
    QTemporaryDir home;
    const QMap<QString, QString> extra{
        {QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data"))},
        {QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config"))}};
    QCOMPARE(run_script(home.path(), {QStringLiteral("/opt/corvane")}, extra), 0);
    QProcess query;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    query.setProcessEnvironment(env);
    query.start(xdg_mime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("video/mp4")});
    QVERIFY(query.waitForFinished(30000));
    QCOMPARE(QString::fromUtf8(query.readAllStandardOutput()).trimmed(), QStringLiteral("corvane.desktop"));
}

QTEST_GUILESS_MAIN(TestInstallDesktop)
#include "test_install_desktop.moc"
