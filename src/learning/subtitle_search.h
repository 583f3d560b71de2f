#pragma once

#include <QString>
#include <QUrl>

// Search addresses of the subtitle sites the video menu opens in the browser. The site bases
// are endpoints ("subhd", "zimuku", "opensubtitles"); paths and parameters are fixed.
namespace subtitle_search {

// A video's file name reduced to what a site search understands: no folder, no extension,
// no release tags, dots and underscores as blanks.
QString _clean_name(const QString &file_name);

QUrl subhd_url(const QString &file_name);
QUrl zimuku_url(const QString &file_name);
QUrl opensubtitles_url(const QString &file_name);

} // namespace subtitle_search
