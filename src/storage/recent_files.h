#pragma once

#include <QString>
#include <QStringList>

inline constexpr int MAX_RECENT = 10;

// Newest first, only paths that still name existing files.
QStringList load_recent_videos();
QStringList load_recent_subtitles();

// Puts an existing file at the front of its list (at most MAX_RECENT kept).
void add_recent_video(const QString &path);
void add_recent_subtitle(const QString &path);

// The same on an explicit list file.
QStringList load_recent_list(const QString &list_file);
void add_recent_path(const QString &list_file, const QString &path);
