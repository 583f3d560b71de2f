/*
 * Builds the addresses that search three subtitle sites for a video. Each builder reduces the file
 * name to search words, percent-encodes them and appends them to the base address service_base
 * gives for that site.
 */
#include "learning/subtitle_search.h"

#include "utils/endpoints.h"

#include <QRegularExpression>

namespace subtitle_search {

namespace {

// Release tags, removed exactly as written: "web-dl" in lower case is part of a title.
const char *const RELEASE_TAGS[] = {"1080p", "2160p",  "4K",     "HDR",    "HEVC",   "x264",
                                    "x265",  "BluRay", "WEB-DL", "WEBRip", "DVDRip", "HDTV"};

// UTF-8 percent-encoding that keeps "/" and turns a blank into %20.
QString encoded(const QString &query) { return QString::fromLatin1(QUrl::toPercentEncoding(query, "/")); }

QUrl with_encoded_path(const QString &base, const QString &path)
{
    QString b = base;
    while (b.endsWith(QLatin1Char('/')))
        b.chop(1);
    return QUrl(b + path, QUrl::StrictMode);
}

} // namespace

// For example "tv/The.Show.S01E02.1080p.WEB-DL.mkv" loses its folder and ".mkv", then both tags,
// leaving "The.Show.S01E02.."; the dots become blanks and the result is "The Show S01E02".
QString _clean_name(const QString &file_name)
{
    QString name = file_name.mid(file_name.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place does not start an extension, so a name like ".clip" is not cut down to
    // nothing.
    if (dot > 0)
        name.truncate(dot);
    for (const char *tag : RELEASE_TAGS)
        name.remove(QString::fromLatin1(tag), Qt::CaseSensitive);
    name.replace(QLatin1Char('.'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    return name.replace(spaces, QStringLiteral(" ")).trimmed();
}

QUrl subhd_url(const QString &file_name)
{
    const QString base = service_base(QStringLiteral("subhd"), QStringLiteral("https://subhd.tv"));
    return with_encoded_path(base, QStringLiteral("/search/") + encoded(_clean_name(file_name)));
}

QUrl zimuku_url(const QString &file_name)
{
    const QString base = service_base(QStringLiteral("zimuku"), QStringLiteral("https://so.zimuku.org"));
    return with_encoded_path(base, QStringLiteral("/search?q=") + encoded(_clean_name(file_name)));
}

QUrl opensubtitles_url(const QString &file_name)
{
    const QString base =
        service_base(QStringLiteral("opensubtitles"), QStringLiteral("https://www.opensubtitles.org"));
    return with_encoded_path(base, QStringLiteral("/zh/search/imdbid/sublanguageid-chi,zht,eng/moviename-")
                                       + encoded(_clean_name(file_name)));
}

} // namespace subtitle_search
