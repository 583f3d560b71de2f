#include "storage/recent_files.h"

#include "utils/paths.h"
#include "utils/runtime_log.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

namespace {

QString videos_file() { return data_dir() + QStringLiteral("/recent_videos.json"); }
QString subtitles_file() { return data_dir() + QStringLiteral("/recent_subtitles.json"); }

bool is_existing_file(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

} // namespace

QStringList load_recent_list(const QString &list_file)
{
    QStringList result;
    QFile file(list_file);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray bytes = file.readAll();
    const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                            nullptr, false);
    if (!json.is_array())
        return result;
    for (const auto &entry : json) {
        if (!entry.is_string())
            continue;
        const QString path = QString::fromStdString(entry.get<std::string>());
        if (is_existing_file(path))
            result << path;
    }
    return result;
}

void add_recent_path(const QString &list_file, const QString &path)
{
    if (!is_existing_file(path))
        return;
    QStringList list = load_recent_list(list_file);
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > MAX_RECENT)
        list.removeLast();

    nlohmann::json json = nlohmann::json::array();
    for (const QString &p : list)
        json.push_back(p.toStdString());
    const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    QSaveFile file(list_file);
    QString error;
    if (!file.open(QIODevice::WriteOnly))
        error = file.errorString();
    else if (file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit())
        error = file.errorString();
    if (!error.isEmpty())
        log_info(QStringLiteral("保存最近记录失败 (%1): %2").arg(list_file, error));
}

QStringList load_recent_videos() { return load_recent_list(videos_file()); }
QStringList load_recent_subtitles() { return load_recent_list(subtitles_file()); }
void add_recent_video(const QString &path) { add_recent_path(videos_file(), path); }
void add_recent_subtitle(const QString &path) { add_recent_path(subtitles_file(), path); }
