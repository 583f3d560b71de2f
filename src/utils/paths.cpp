#include "utils/paths.h"

#include <QDir>
#include <QFileInfo>

QString data_dir()
{
    const QString dir = QDir::homePath() + QStringLiteral("/CorvaneDesktop");
    ensure_dir(dir);
    return dir;
}

QString data_path(const QString &relative)
{
    const QString path = data_dir() + QLatin1Char('/') + relative;
    ensure_dir(QFileInfo(path).absolutePath());
    return path;
}

bool ensure_dir(const QString &path)
{
    return QDir().mkpath(path);
}
