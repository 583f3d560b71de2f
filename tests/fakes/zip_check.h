#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Reads a zip archive with Python's zipfile module, a reader independent of ours: checks
// every entry's CRC, extracts all into `dir` and returns one "name method" line per entry
// (method 0 stored, 8 deflated). An unreadable archive or a bad entry fills `error`.
inline QStringList python_unzip(const QString &zip, const QString &dir, QString *error)
{
    static const char *script = "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "bad = z.testzip()\n"
                                "if bad: sys.exit('bad entry: ' + bad)\n"
                                "z.extractall(sys.argv[2])\n"
                                "for i in z.infolist(): print(i.filename, i.compress_type)\n";
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        *error = QStringLiteral("python3 not found (scripts/setup.sh installs it)");
        return {};
    }
    QProcess p;
    p.start(python, {QStringLiteral("-c"), QString::fromLatin1(script), zip, dir});
    p.waitForFinished(60000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError());
        return {};
    }
    error->clear();
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
