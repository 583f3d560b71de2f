#include "ui/playlist_logic.h"

#include "utils/app_error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <tuple>

namespace playlist {

namespace {

// One sort value: a number for size, duration and date, up to two texts for the rest.
struct SortValue {
    double number = 0.0;
    QString first;
    QString second;
    bool operator<(const SortValue &o) const
    {
        return std::tie(number, first, second) < std::tie(o.number, o.first, o.second);
    }
};

SortValue sort_value(const QString &path, const QString &key, const Durations &durations)
{
    const QFileInfo info(path);
    const QString name = info.fileName().toLower();
    if (key == QLatin1String("title"))
        return {0.0, info.completeBaseName().toLower(), {}};
    if (key == QLatin1String("ext"))
        return {0.0, info.suffix().toLower(), name};
    if (key == QLatin1String("size"))
        return {info.isFile() ? double(info.size()) : 0.0, {}, {}};
    if (key == QLatin1String("duration"))
        return {durations.value(path, -1.0), {}, {}};
    if (key == QLatin1String("date")) {
        const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
        return {modified.isValid() ? double(modified.toMSecsSinceEpoch()) : 0.0, {}, {}};
    }
    if (key == QLatin1String("folder"))
        return {0.0, info.path().toLower(), name};
    return {0.0, name, {}};
}

} // namespace

const QStringList &video_exts()
{
    static const QStringList exts = {QStringLiteral(".ts"),  QStringLiteral(".avi"), QStringLiteral(".flv"),
                                     QStringLiteral(".m4v"), QStringLiteral(".mkv"), QStringLiteral(".mov"),
                                     QStringLiteral(".mp4"), QStringLiteral(".wmv"), QStringLiteral(".webm")};
    return exts;
}

bool is_video_file(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    return !suffix.isEmpty() && video_exts().contains(QLatin1Char('.') + suffix.toLower());
}

QString add_files_filter()
{
    QStringList exts = video_exts();
    std::sort(exts.begin(), exts.end());
    QStringList patterns;
    for (const QString &e : exts)
        patterns << QLatin1Char('*') + e;
    return QStringLiteral("视频文件 (%1);;所有文件 (*.*)").arg(patterns.join(QLatin1Char(' ')));
}

QStringList scan_video_folder(const QString &folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(fs::path(QFile::encodeName(folder).toStdString()), ec);
    if (ec)
        throw AppError(QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(ec.message().c_str()), folder));
    QStringList found;
    for (const fs::directory_entry &entry : it) {
        std::error_code type_ec;
        if (!entry.is_regular_file(type_ec))
            continue;
        const QString path = QFile::decodeName(entry.path().c_str());
        if (is_video_file(path))
            found << path;
    }
    return found;
}

const QStringList &sort_keys()
{
    static const QStringList keys = {QStringLiteral("title"),    QStringLiteral("filename"),
                                     QStringLiteral("ext"),      QStringLiteral("size"),
                                     QStringLiteral("duration"), QStringLiteral("date"),
                                     QStringLiteral("folder")};
    return keys;
}

QString sort_key_text(const QString &key)
{
    static const QHash<QString, QString> texts = {{QStringLiteral("title"), QStringLiteral("按标题")},
                                                  {QStringLiteral("filename"), QStringLiteral("按文件名")},
                                                  {QStringLiteral("ext"), QStringLiteral("按扩展名")},
                                                  {QStringLiteral("size"), QStringLiteral("按大小")},
                                                  {QStringLiteral("duration"), QStringLiteral("按时长")},
                                                  {QStringLiteral("date"), QStringLiteral("按日期")},
                                                  {QStringLiteral("folder"), QStringLiteral("按文件夹")}};
    return texts.value(key);
}

QStringList sorted_paths(const QStringList &paths, const QString &key, bool ascending,
                         const Durations &durations)
{
    // Each file is read once, not once per comparison.
    QList<std::pair<SortValue, QString>> items;
    items.reserve(paths.size());
    for (const QString &p : paths)
        items.append({sort_value(p, key, durations), p});
    // Descending compares the other way round instead of reversing an ascending result,
    // which would turn ties around too.
    std::stable_sort(items.begin(), items.end(), [ascending](const auto &a, const auto &b) {
        return ascending ? a.first < b.first : b.first < a.first;
    });
    QStringList out;
    out.reserve(items.size());
    for (const auto &item : items)
        out << item.second;
    return out;
}

QStringList unprobed_paths(const QStringList &paths, const Durations &durations)
{
    QStringList out;
    for (const QString &p : paths) {
        if (!durations.contains(p) && QFileInfo(p).isFile())
            out << p;
    }
    return out;
}

Durations probe_durations(const QStringList &paths, const DurationProbe &probe, const std::atomic<bool> *stop)
{
    Durations out;
    for (const QString &p : paths) {
        if (stop && stop->load())
            break;
        if (const std::optional<double> seconds = probe(p))
            out.insert(p, *seconds);
    }
    return out;
}

QStringList shuffled(const QStringList &paths, std::mt19937 &rng)
{
    QStringList out = paths;
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

bool hidden_by_filter(const QString &file_name, const QString &search_text)
{
    const QString needle = search_text.trimmed().toLower();
    return !needle.isEmpty() && !file_name.toLower().contains(needle);
}

QStringList new_paths(const QStringList &existing, const QStringList &chosen)
{
    QStringList out;
    for (const QString &p : chosen) {
        if (!existing.contains(p) && !out.contains(p))
            out << p;
    }
    return out;
}

std::optional<int> move_target(int row, int count, Move move)
{
    if (row < 0 || row >= count || count <= 1)
        return std::nullopt;
    int target = row;
    switch (move) {
    case Move::Top:
        target = 0;
        break;
    case Move::Up:
        target = std::max(0, row - 1);
        break;
    case Move::Down:
        target = std::min(count - 1, row + 1);
        break;
    case Move::Bottom:
        target = count - 1;
        break;
    }
    if (target == row)
        return std::nullopt;
    return target;
}

std::optional<QString> next_path(const QStringList &paths, const QString &current,
                                 const std::function<bool(const QString &)> &playable)
{
    const qsizetype at = paths.indexOf(current);
    if (at < 0)
        return std::nullopt;
    for (qsizetype i = at + 1; i < paths.size(); ++i) {
        if (playable(paths[i]))
            return paths[i];
    }
    return std::nullopt;
}

} // namespace playlist
