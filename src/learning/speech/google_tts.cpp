/*
 * Fetches speech from Google Translate's web endpoint and joins the answers into one MP3.
 * synthesize cuts the text into pieces short enough for a request, fetches them in order and
 * appends each to the output file once it looks like an MP3. speak puts this behind the shared
 * cache for single English words. The first failing piece ends the work with an AppError, and the
 * partly written file is left in place.
 */
#include "learning/speech/google_tts.h"

#include "learning/speech/tts_common.h"
#include "utils/app_error.h"
#include "utils/endpoints.h"
#include "utils/http_client.h"

#include <QFile>
#include <QUrl>

namespace google_tts {

namespace {

QString encode(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The last place in the first max_chars characters where a piece may end: after sentence
// punctuation, else at a blank, else hard at the limit.
qsizetype cut_point(const QString &text, int max_chars)
{
    // Needs non-empty text and max_chars of at least 1. Punctuation wins over a later blank: with
    // a limit of 10, "Yes, we can go" is cut at 4, after the comma, although a blank follows at
    // index 7.
    const qsizetype limit = qMin<qsizetype>(text.size(), max_chars);
    static const QString stops = QStringLiteral(".!?;:,。！？；：，");
    for (qsizetype i = limit; i > 0; --i)
        if (stops.contains(text[i - 1]))
            return i;
    for (qsizetype i = limit; i > 0; --i)
        if (text[i - 1].isSpace())
            return i;
    // A hard cut between the halves of a surrogate pair moves back by one. The result is at least
    // 1, so that split_text advances.
    qsizetype cut = limit;
    if (cut < text.size() && text[cut - 1].isHighSurrogate())
        --cut;
    return qMax<qsizetype>(cut, 1);
}

} // namespace

// Lengths are counted in UTF-16 units of the unencoded text. simplified() first turns runs of
// white space into single blanks, so line breaks do not use up the limit.
QStringList split_text(const QString &text, int max_chars)
{
    QStringList pieces;
    QString rest = text.simplified();
    while (!rest.isEmpty()) {
        if (rest.size() <= max_chars) {
            pieces.append(rest);
            break;
        }
        const qsizetype cut = cut_point(rest, max_chars);
        const QString piece = rest.left(cut).trimmed();
        if (!piece.isEmpty())
            pieces.append(piece);
        rest = rest.mid(cut).trimmed();
    }
    return pieces;
}

void synthesize(const QString &text, const QString &lang, const QString &out_path)
{
    const QStringList pieces = split_text(text);
    const tts_common::Timings t = tts_common::timings();
    const QString base = QString::fromLatin1(DEFAULT_BASE);
    QFile out(out_path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw AppError(QStringLiteral("无法写入发音文件"));
    for (int i = 0; i < pieces.size(); ++i) {
        HttpRequest request;
        // The strings go in with one arg() call because encoded text holds sequences such as
        // "%20", which a second call could take for placeholders. idx counts from 0, so three
        // pieces send 0, 1 and 2 with total=3.
        request.url = service_url(QString::fromLatin1(SERVICE_ID), base, QStringLiteral("/translate_tts"))
                      + QStringLiteral("?ie=UTF-8&q=%1&tl=%2&total=%3&idx=%4&textlen=%5&client=tw-ob&prev=input&ttsspeed=1")
                            .arg(encode(pieces[i]), encode(lang), QString::number(pieces.size()),
                                 QString::number(i), QString::number(pieces[i].size()));
        request.headers = {
            {"User-Agent", tts_common::BROWSER_USER_AGENT},
            {"Referer", service_url(QString::fromLatin1(SERVICE_ID), base, QStringLiteral("/")).toUtf8()},
        };
        request.connect_timeout_ms = t.gtts_connect_ms;
        request.read_timeout_ms = t.gtts_read_ms;
        request.max_body_bytes = 8 * 1024 * 1024;
        // Declared outside the try because the body is checked after it, and those later failures
        // do not get the request prefix.
        HttpResponse response;
        try {
            response = http_request(request);
            raise_for_status(response);
        } catch (const AppError &e) {
            throw AppError(QStringLiteral("Google TTS 请求失败：%1").arg(e.message()));
        }
        // Every piece is a stand-alone MP3; an error page in the middle would spoil the file.
        if (!tts_common::looks_like_mp3(response.body.left(4)))
            throw AppError(QStringLiteral("Google TTS 返回数据异常"));
        if (out.write(response.body) != response.body.size())
            throw AppError(QStringLiteral("无法写入发音文件"));
    }
    // The file is buffered, so a full disk may show only when close() flushes; the error is
    // therefore read afterwards.
    out.close();
    if (out.error() != QFile::NoError)
        throw AppError(QStringLiteral("无法写入发音文件"));
}

// The language is fixed to English, so the cache prefix does not need to name it.
QString speak(const QString &word)
{
    const QString path = tts_common::cache_path(QStringLiteral("gtts_"), word, QStringLiteral(".mp3"));
    return tts_common::cached(
        path, 1024, [&](const QString &partial) { synthesize(word, QStringLiteral("en"), partial); },
        QStringLiteral("Google TTS 返回数据异常"),
        [](const QString &p) { return tts_common::looks_like_mp3(tts_common::file_head(p)); });
}

} // namespace google_tts
