/*
 * Chooses an English and a Chinese caption track from a video's metadata and saves each as a
 * subtitle file. A chosen format is either inline text or an address to download; JSON timed text
 * is converted to WebVTT before it is written. The choices are pointers into the metadata, which
 * must therefore stay alive and unchanged until the saving is done. Failures become an empty path
 * on the way, so losing one language does not cost the other. Finished files are left on disk for
 * whoever receives the paths.
 */
#include "player/core/caption_tracks.h"

#include "player/core/stream_route.h"
#include "utils/app_temp.h"
#include "utils/paths.h"
#include "utils/runtime_log.h"

#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Limits the body of a downloaded track to 16 * 1024 * 1024 = 16777216 bytes. Inline caption data
// does not pass through this limit.
constexpr qint64 MAX_CAPTION_BYTES = 16LL * 1024 * 1024;

// The format pointer borrows from the metadata JSON and is null when no track fits. The json flag
// tells save_track that the downloaded body needs converting to WebVTT.
struct Pick {
    const Json *format = nullptr;
    bool json = false;
};

QString str(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// A plain prefix test on the lower-cased code: "en" accepts "en", "en-US" and "ai-en". The prefix
// itself has to be lower case.
bool language_matches(const std::string &code, const QString &prefix)
{
    QString c = QString::fromStdString(code).toLower();
    if (c == QLatin1String("danmaku"))
        return false; // scrolling viewer comments, never a caption track
    if (c.startsWith(QLatin1String("ai-")))
        c = c.mid(3);
    return c.startsWith(prefix);
}

// Returns the first accepted format, and ordered_json keeps insertion order, so the metadata's own
// order decides between, say, "en" and "en-GB". The pointer refers into tracks.
const Json *find_format(const Json &tracks, const QString &prefix,
                        const std::function<bool(const Json &)> &accept)
{
    if (!tracks.is_object())
        return nullptr;
    for (auto track = tracks.begin(); track != tracks.end(); ++track) {
        if (!language_matches(track.key(), prefix) || !track.value().is_array())
            continue;
        for (const Json &f : track.value())
            if (f.is_object() && accept(f))
                return &f;
    }
    return nullptr;
}

// The plain pass covers all matching languages before JSON is considered, so a vtt under "en-GB"
// beats a json3 listed earlier under "en". With plain_first false only json3 can be chosen. Inline
// data counts only for plain formats; json3 needs an address.
Pick pick_track(const Json &tracks, const QString &prefix, bool plain_first)
{
    if (plain_first) {
        const Json *plain = find_format(tracks, prefix, [](const Json &f) {
            const QString ext = str(f, "ext");
            return (ext == QLatin1String("vtt") || ext == QLatin1String("srt")) &&
                   (!str(f, "data").isEmpty() || !str(f, "url").isEmpty());
        });
        if (plain)
            return {plain, false};
    }
    const Json *json = find_format(tracks, prefix, [](const Json &f) {
        return str(f, "ext") == QLatin1String("json3") && !str(f, "url").isEmpty();
    });
    return {json, json != nullptr};
}

// Only "vtt" and "srt" tracks are ever saved as they come, so the site's extension cannot
// steer the file name anywhere else.
QString suffix_for(const QString &ext, const QString &fallback)
{
    return QLatin1Char('.') + (ext.isEmpty() ? fallback : ext);
}

// fromUtf8 puts U+FFFD in place of invalid bytes, and removing it leaves clean text. That also
// lets the JSON branch re-encode to valid UTF-8 before parsing.
QString decode_dropping_invalid(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.remove(QChar(QChar::ReplacementCharacter));
    return text;
}

// Saves one chosen track and returns its path, or an empty string when there is no track or a step
// fails. The label only names the language in the log.
QString save_track(const Pick &pick, const std::optional<QString> &proxy, const HttpHeaders &headers,
                   const char *label)
{
    if (!pick.format)
        return {};
    const Json &f = *pick.format;
    try {
        QString content;
        QString suffix;
        const QString inline_data = str(f, "data");
        if (!inline_data.isEmpty()) {
            content = inline_data;
            suffix = suffix_for(str(f, "ext"), QStringLiteral("srt"));
        } else {
            HttpRequest r = stream_request(str(f, "url"), headers, proxy);
            r.max_body_bytes = MAX_CAPTION_BYTES;
            const HttpResponse response = http_request(r);
            // Checked before the body is used, so that a server's error page is not saved as
            // captions.
            raise_for_status(response);
            const QString text = decode_dropping_invalid(response.body);
            if (pick.json) {
                const QByteArray utf8 = text.toUtf8();
                // Malformed JSON throws here and ends in the handler below, giving an empty path
                // and a log entry.
                const Json parsed = Json::parse(utf8.constData(), utf8.constData() + utf8.size());
                content = _json3_to_vtt(parsed);
                suffix = QStringLiteral(".vtt");
            } else {
                content = text;
                suffix = suffix_for(str(f, "ext"), QStringLiteral("vtt"));
            }
        }
        const QString path = _write_caption_file(content, suffix);
        if (!path.isEmpty())
            log_info(
                QStringLiteral("[Captions] 已保存%1字幕轨道（%2）").arg(QString::fromUtf8(label), suffix));
        return path;
    } catch (const AppError &e) {
        log_info(
            QStringLiteral("[Captions] %1字幕轨道下载失败：%2").arg(QString::fromUtf8(label), e.message()));
    } catch (const std::exception &) {
        log_info(QStringLiteral("[Captions] %1字幕轨道无法读取").arg(QString::fromUtf8(label)));
    }
    return {};
}

// Formats milliseconds as WebVTT time: 3723004 gives h 1, m 62 % 60 = 2, s 3723 % 60 = 3 and 4 ms,
// so "01:02:03.004". Hours do not wrap. Expects a value of zero or more.
QString vtt_time(qint64 ms)
{
    const qint64 h = ms / 3600000;
    const qint64 m = ms / 60000 % 60;
    const qint64 s = ms / 1000 % 60;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

QString _write_caption_file(const QString &content, const QString &suffix)
{
    try {
        const QString dir = app_temp_dir();
        ensure_dir(dir);
        // The suffix follows the placeholder, so the random part is filled in and the file
        // extension survives.
        QTemporaryFile file(dir + QStringLiteral("/corvane_cap_XXXXXXXX") + suffix);
        // With automatic removal on, the file would vanish when this function returns.
        file.setAutoRemove(false);
        if (!file.open())
            return {};
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const QByteArray bytes = content.toUtf8();
        // The flush pushes buffered bytes out now, so a write error shows here rather than after
        // success was reported. The partial file must be removed by hand because automatic removal
        // is off.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            file.remove();
            return {};
        }
        return file.fileName();
    } catch (...) {
        return {};
    }
}

// Collects the events as timed lines, sorts them, cuts overlaps and prints the cues. Input of
// another shape gives just the WEBVTT header.
QString _json3_to_vtt(const Json &timed_text)
{
    struct Item {
        qint64 start;
        qint64 end;
        QString text;
    };
    std::vector<Item> items;
    const auto events = timed_text.is_object() ? timed_text.find("events") : timed_text.end();
    if (timed_text.is_object() && events != timed_text.end() && events->is_array()) {
        static const QRegularExpression spaces(QStringLiteral("\\s+"));
        for (const Json &ev : *events) {
            if (!ev.is_object())
                continue;
            // An event without a numeric start has no place on the timeline and is skipped.
            const auto start = ev.find("tStartMs");
            if (start == ev.end() || !start->is_number())
                continue;
            const auto duration = ev.find("dDurationMs");
            // Reading as double accepts both whole and fractional numbers; the fraction is
            // dropped.
            const qint64 s = qint64(start->get<double>());
            // A missing or non-numeric duration counts as 2000 ms.
            const qint64 d =
                duration != ev.end() && duration->is_number() ? qint64(duration->get<double>()) : 2000;
            QString text;
            const auto segs = ev.find("segs");
            if (segs != ev.end() && segs->is_array())
                for (const Json &seg : *segs)
                    if (seg.is_object())
                        text += str(seg, "utf8");
            // Each cue must stay on one line, since a blank line inside the text would end the cue
            // early in WebVTT.
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            text = text.replace(spaces, QStringLiteral(" ")).trimmed();
            if (!text.isEmpty())
                items.push_back({s, s + d, text});
        }
    }
    // The stable sort keeps events with equal start times in their document order.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item &a, const Item &b) { return a.start < b.start; });
    // Automatic captions scroll in two lines and each event lasts until its line leaves the
    // screen; only the cut leaves the time in which the line is new.
    for (size_t i = 0; i + 1 < items.size(); ++i)
        items[i].end = std::min(items[i].end, items[i + 1].start);
    QStringList lines = {QStringLiteral("WEBVTT"), QString()};
    for (const Item &item : items) {
        // Of two lines with the same start, the earlier is cut to zero length and dropped here, as
        // are events whose own duration is zero or negative.
        if (item.end <= item.start)
            continue;
        lines << vtt_time(item.start) + QStringLiteral(" --> ") + vtt_time(item.end) << item.text
              << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

CaptionFiles _fetch_captions(const Json &info, const std::optional<QString> &proxy,
                             const HttpHeaders &headers)
{
    CaptionFiles files;
    try {
        // Static, so the references below can bind to it when a list is missing or not an object.
        static const Json empty = Json::object();
        const auto uploaded_it = info.find("subtitles");
        const auto automatic_it = info.find("automatic_captions");
        const Json &uploaded = uploaded_it != info.end() && uploaded_it->is_object() ? *uploaded_it : empty;
        const Json &automatic =
            automatic_it != info.end() && automatic_it->is_object() ? *automatic_it : empty;

        // The automatic list is consulted only when no uploaded format fits, not when downloading
        // the uploaded one fails.
        Pick english = pick_track(uploaded, QStringLiteral("en"), true);
        if (!english.format)
            english = pick_track(automatic, QStringLiteral("en"), false);
        files.english = save_track(english, proxy, headers, "英文");
        files.chinese = save_track(pick_track(uploaded, QStringLiteral("zh"), true), proxy, headers, "中文");
    } catch (...) {
    }
    // Whatever was stored before an exception is still returned.
    return files;
}
