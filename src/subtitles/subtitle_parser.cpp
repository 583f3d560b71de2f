#include "subtitles/subtitle_parser.h"

#include "subtitles/subtitle_encoding.h"
#include "subtitles/subtitle_text.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"

#include <QFileInfo>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <optional>

namespace {

bool is_blank(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c.isSpace(); });
}

bool is_number_line(QStringView line)
{
    const QStringView t = line.trimmed();
    return !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// What a line says when read as a time line.
struct TimeLine {
    enum Kind { None, Malformed, Valid } kind = None;
    double start = 0.0;
    double end = 0.0;
    QString error; // Malformed: why
};

// The first "-->" at or after `from`. Every text line is tried as a time line, and Qt's
// general substring search took longer than all the rest of that test.
qsizetype find_arrow(QStringView t, qsizetype from)
{
    for (qsizetype i = t.indexOf(u'-', from); i >= 0 && i + 2 < t.size(); i = t.indexOf(u'-', i + 1)) {
        if (t[i + 1] == u'-' && t[i + 2] == u'>')
            return i;
    }
    return -1;
}

// "start --> end", optionally followed by blank-separated cue settings, which are ignored.
// Scanned by hand in one pass: a pattern with open-ended groups on both sides of "-->"
// backtracked over every run of blanks not followed by a whole arrow, and one long line
// froze the whole load. The arrow is the first one after the first character; the start
// stamp is everything before it, the end stamp runs to the first blank after it.
TimeLine read_time_line(QStringView line)
{
    const QStringView t = line.trimmed();
    const qsizetype arrow = find_arrow(t, 1);
    if (arrow < 0)
        return {};
    qsizetype from = arrow + 3;
    while (from < t.size() && t[from].isSpace())
        ++from;
    qsizetype to = from;
    while (to < t.size() && !t[to].isSpace())
        ++to;
    if (to == from)
        return {};
    const QString start_stamp = t.left(arrow).trimmed().toString();
    const QString end_stamp = t.mid(from, to - from).toString();
    const std::optional<double> start = read_stamp(start_stamp);
    const std::optional<double> end = read_stamp(end_stamp);
    if (!start)
        return {TimeLine::Malformed, 0, 0, bad_stamp_message(start_stamp)};
    if (!end)
        return {TimeLine::Malformed, 0, 0, bad_stamp_message(end_stamp)};
    return {TimeLine::Valid, *start, *end, {}};
}

bool is_valid_time_line(QStringView line) { return read_time_line(line).kind == TimeLine::Valid; }

// The cues of one file. A cue whose time stamps cannot be read is left out and counted:
// files from the internet carry the odd "0O:01:02,500", and one such line must not cost
// the learner every other subtitle.
class CueCollector {
public:
    void add(double start, double end, const QString &raw_text)
    {
        const QString text = _clean_text(raw_text);
        if (!text.isEmpty())
            cues_.append(SubtitleCue{int(cues_.size()), start, end, text, QString()});
    }
    void add(const TimeLine &time, const QString &raw_text)
    {
        if (time.kind == TimeLine::Valid)
            add(time.start, time.end, raw_text);
        else
            skip(time.error);
    }
    void skip(const QString &error)
    {
        if (skipped_++ == 0)
            first_error_ = error;
    }
    // A file whose every timed cue was broken fails with the first cue's error: an empty
    // list would look like a file without subtitles.
    SubtitleCues take(int *skipped)
    {
        if (skipped)
            *skipped = skipped_;
        if (cues_.isEmpty() && skipped_ > 0)
            throw AppError(first_error_);
        return std::move(cues_);
    }

private:
    SubtitleCues cues_;
    int skipped_ = 0;
    QString first_error_;
};

QString joined(const QStringList &lines, qsizetype from, qsizetype to)
{
    return lines.mid(from, to - from).join(QLatin1Char('\n'));
}

QString joined(const QList<QStringView> &lines, qsizetype from, qsizetype to)
{
    QString out;
    if (from >= to)
        return out;
    qsizetype size = to - from - 1;
    for (qsizetype i = from; i < to; ++i)
        size += lines[i].size();
    out.reserve(size);
    out += lines[from];
    for (qsizetype i = from + 1; i < to; ++i) {
        out += QLatin1Char('\n');
        out += lines[i];
    }
    return out;
}

// One SubRip block: an optional number line, a time line, text. A valid time line further
// down (with the number line above it) begins another cue: files edited by hand sometimes
// lose the blank line between two cues. Only a time line that reads begins one, so text
// that merely holds an arrow stays text.
void read_srt_block(const QList<QStringView> &block, CueCollector &out)
{
    qsizetype at = 0;
    while (block.size() - at >= 2) {
        const qsizetype time_row = is_number_line(block[at]) ? at + 1 : at;
        const TimeLine time = read_time_line(block[time_row]);
        if (time.kind == TimeLine::None)
            return;
        qsizetype next = time_row + 1;
        while (next < block.size() && !is_valid_time_line(block[next]))
            ++next;
        qsizetype text_end = next;
        if (next < block.size() && next - 1 > time_row && is_number_line(block[next - 1]))
            text_end = next - 1;
        out.add(time, joined(block, time_row + 1, text_end));
        at = text_end;
    }
}

} // namespace

SubtitleCues parse_srt_text(const QString &decoded, int *skipped)
{
    const QString text = normalize_line_ends(decoded);
    CueCollector out;
    // A block is a run of non-blank lines; one or more blank lines separate blocks. The lines
    // stay views into the text: only a cue's text is ever copied out.
    QList<QStringView> block;
    for (const QStringView line : QStringView(text).trimmed().split(QLatin1Char('\n'))) {
        if (is_blank(line)) {
            read_srt_block(block, out);
            block.clear();
        } else {
            block.append(line);
        }
    }
    read_srt_block(block, out);
    return out.take(skipped);
}

SubtitleCues parse_vtt_text(const QString &decoded, int *skipped)
{
    const QStringList lines = normalize_line_ends(decoded).split(QLatin1Char('\n'));
    qsizetype i = 0;
    for (qsizetype h = 0; h < lines.size(); ++h) {
        if (lines[h].trimmed().toUpper().startsWith(QLatin1String("WEBVTT"))) {
            i = h + 1;
            break;
        }
    }
    CueCollector out;
    while (i < lines.size()) {
        if (is_blank(lines[i])) {
            ++i;
            continue;
        }
        TimeLine time = read_time_line(lines[i]);
        if (time.kind != TimeLine::None) {
            ++i;
        } else if (i + 1 < lines.size() && (time = read_time_line(lines[i + 1])).kind != TimeLine::None) {
            i += 2; // a cue identifier, then its time line
        } else {
            ++i; // header fields, NOTE and STYLE blocks
            continue;
        }
        // Cue text never holds an arrow: a line with one begins the next cue even when the
        // blank line before it is missing.
        const qsizetype first = i;
        while (i < lines.size() && !is_blank(lines[i]) && !lines[i].contains(QLatin1String("-->")))
            ++i;
        out.add(time, joined(lines, first, i));
    }
    return out.take(skipped);
}

SubtitleCues parse_ass_text(const QString &decoded, int *skipped)
{
    static const QStringList default_fields = {QStringLiteral("layer"),   QStringLiteral("start"),
                                               QStringLiteral("end"),     QStringLiteral("style"),
                                               QStringLiteral("name"),    QStringLiteral("marginl"),
                                               QStringLiteral("marginr"), QStringLiteral("marginv"),
                                               QStringLiteral("effect"),  QStringLiteral("text")};
    QStringList fields = default_fields;
    bool in_events = false;
    CueCollector out;
    const QString text = normalize_line_ends(decoded);
    for (const QStringView raw : QStringView(text).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed().toString();
        if (line.startsWith(QLatin1Char('['))) {
            in_events = line.compare(QLatin1String("[events]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!in_events || line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1String("format:"), Qt::CaseInsensitive)) {
            fields.clear();
            for (const QString &name : line.mid(7).split(QLatin1Char(',')))
                fields.append(name.trimmed().toLower());
            continue;
        }
        if (!line.startsWith(QLatin1String("dialogue:"), Qt::CaseInsensitive))
            continue;
        const qsizetype start_at = fields.indexOf(QStringLiteral("start"));
        const qsizetype end_at = fields.indexOf(QStringLiteral("end"));
        const qsizetype text_at = fields.indexOf(QStringLiteral("text"));
        if (start_at < 0 || end_at < 0 || text_at < 0)
            continue;
        // At most as many parts as fields: the last field (the text) keeps its commas.
        const QString body = line.mid(9).trimmed();
        QStringList parts;
        qsizetype from = 0;
        while (parts.size() + 1 < fields.size()) {
            const qsizetype comma = body.indexOf(QLatin1Char(','), from);
            if (comma < 0)
                break;
            parts.append(body.mid(from, comma - from));
            from = comma + 1;
        }
        parts.append(body.mid(from));
        if (parts.size() <= std::max({start_at, end_at, text_at}))
            continue;
        QString event_text = parts[text_at];
        event_text.replace(QLatin1String("\\N"), QLatin1String("\n"));
        event_text.replace(QLatin1String("\\n"), QLatin1String("\n"));
        try {
            out.add(_to_seconds_ass(parts[start_at]), _to_seconds_ass(parts[end_at]), event_text);
        } catch (const AppError &e) {
            out.skip(e.message());
        }
    }
    return out.take(skipped);
}

SubtitleCues parse_srt(const QString &path) { return parse_srt_text(read_subtitle_file(path).text); }

SubtitleCues parse_vtt(const QString &path) { return parse_vtt_text(read_subtitle_file(path).text); }

SubtitleCues parse_ass(const QString &path) { return parse_ass_text(read_subtitle_file(path).text); }

SubtitleCues filter_cues_by_lang(const SubtitleCues &cues, const QString &lang)
{
    if (lang != QLatin1String("en") && lang != QLatin1String("zh"))
        return cues;
    SubtitleCues out;
    for (const SubtitleCue &cue : cues) {
        QStringList kept;
        for (const QString &line : cue.text.split(QLatin1Char('\n'))) {
            const QString line_lang = _line_lang(line);
            if (line_lang == lang || line_lang.isEmpty())
                kept.append(line);
        }
        const QString text = kept.join(QLatin1Char('\n'));
        if (text.trimmed().isEmpty())
            continue;
        out.append(SubtitleCue{int(out.size()), cue.start, cue.end, text, cue.translation});
    }
    return out.isEmpty() ? cues : out;
}

RawSubtitle read_subtitle_cues(const QString &path)
{
    DecodedSubtitle decoded = read_subtitle_file(path);
    RawSubtitle raw;
    raw.file_name = QFileInfo(path).fileName();
    raw.encoding = std::move(decoded.encoding);
    raw.dropped_bytes = decoded.dropped_bytes;
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("vtt"))
        raw.cues = parse_vtt_text(decoded.text, &raw.skipped);
    else if (ext == QLatin1String("ass") || ext == QLatin1String("ssa"))
        raw.cues = parse_ass_text(decoded.text, &raw.skipped);
    else
        raw.cues = parse_srt_text(decoded.text, &raw.skipped);
    if (raw.skipped > 0)
        log_error(QStringLiteral("[Subtitle] ") + raw.file_name + QStringLiteral(": ")
                  + QString::number(raw.skipped)
                  + QStringLiteral(" cue(s) with malformed time stamps skipped"));
    return raw;
}

SubtitleCues finish_subtitle_cues(const RawSubtitle &raw, const QString &lang)
{
    // Filter before flattening: the line breaks are what tells the two languages apart.
    SubtitleCues cues = (lang == QLatin1String("en") || lang == QLatin1String("zh"))
                            ? filter_cues_by_lang(raw.cues, lang)
                            : raw.cues;
    for (SubtitleCue &cue : cues)
        cue.text = flatten_text(cue.text);

    // ASS files in particular often keep signs and songs apart from the dialogue. In file
    // order, stepping to the "next" cue would jump across the film and the binary search in
    // find_current would miss cues; a stable sort keeps file order among equal starts.
    const auto by_start = [](const SubtitleCue &a, const SubtitleCue &b) { return a.start < b.start; };
    if (!std::is_sorted(cues.cbegin(), cues.cend(), by_start)) {
        std::stable_sort(cues.begin(), cues.end(), by_start);
        for (qsizetype i = 0; i < cues.size(); ++i)
            cues[i].index = int(i);
    }
    // The guess is what to look at when a learner reports garbled subtitles.
    QString line = QStringLiteral("[Subtitle] ") + raw.file_name + QStringLiteral(": ") + raw.encoding
                   + QStringLiteral(", ") + QString::number(cues.size()) + QStringLiteral(" cues");
    if (raw.dropped_bytes > 0)
        line += QStringLiteral(", ") + QString::number(raw.dropped_bytes)
                + QStringLiteral(" undecodable bytes dropped");
    log_info(line);
    return cues;
}

SubtitleCues parse_subtitle(const QString &path, const QString &lang, QString *encoding, int *skipped)
{
    const RawSubtitle raw = read_subtitle_cues(path);
    if (encoding)
        *encoding = raw.encoding;
    if (skipped)
        *skipped = raw.skipped;
    return finish_subtitle_cues(raw, lang);
}
