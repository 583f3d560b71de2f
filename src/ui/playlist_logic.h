#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>
#include <random>

// What the playlist does to a list of paths, without a widget: which files count as videos,
// the seven sort orders, shuffling, the search filter, manual moves and the duration probe.
namespace playlist {

// Lower-cased extensions (with the dot) of the files a folder contributes.
const QStringList &video_exts();
bool is_video_file(const QString &path);

// The filter of the "add files" dialog: the extensions in sorted order, then every file.
QString add_files_filter();

// A folder's direct video files (no subfolders), in the order the folder lists them.
// Throws AppError carrying the system's reason when the folder cannot be read.
QStringList scan_video_folder(const QString &folder);

// Sort keys in menu order, and the menu text of each.
const QStringList &sort_keys();
QString sort_key_text(const QString &key);

using Durations = QHash<QString, double>; // path → seconds, only for files probed successfully

// `paths` ordered by `key`'s value (an unknown key sorts as "filename"). Stable in both
// directions: paths with equal values keep their order in `paths`.
QStringList sorted_paths(const QStringList &paths, const QString &key, bool ascending,
                         const Durations &durations);

// The listed files that exist and have no known duration yet, in list order.
QStringList unprobed_paths(const QStringList &paths, const Durations &durations);

// Seconds for each file whose length could be read; the others are left out. Once `stop` is
// set, the files not yet read are skipped (the list the probe was for is gone).
using DurationProbe = std::function<std::optional<double>(const QString &)>;
Durations probe_durations(const QStringList &paths, const DurationProbe &probe,
                          const std::atomic<bool> *stop = nullptr);

// A uniformly random order of the same paths.
QStringList shuffled(const QStringList &paths, std::mt19937 &rng);

// Whether the search text hides an item with this file name (trimmed, any letter case).
bool hidden_by_filter(const QString &file_name, const QString &search_text);

// `chosen` minus what `existing` (or an earlier choice) already holds, in the order chosen.
QStringList new_paths(const QStringList &existing, const QStringList &chosen);

enum class Move { Top, Up, Down, Bottom };
// The row an item at `row` moves to in a list of `count`, or nothing when it stays.
std::optional<int> move_target(int row, int count, Move move);

// The path after `current` that the playlist goes on with: the next one for which `playable`
// holds, or nothing at the end of the list or when `current` is not listed.
std::optional<QString> next_path(const QStringList &paths, const QString &current,
                                 const std::function<bool(const QString &)> &playable);

} // namespace playlist
