/*
 * Carries out the subs actions parse, merge, align and sync. cmd_subs takes the action off the
 * front; each branch then strips its own options, passes the rest to reject_options and checks the
 * number of positional arguments before it reads a file. parse, merge and align write cues through
 * write_cues_json, while sync prints the offset, scale and confidence it found and can also write
 * a retimed subtitle.
 */
#include "cli/cli_common.h"
#include "cli/cues_json.h"

#include "subtitles/subtitle_align.h"
#include "subtitles/subtitle_cue.h"
#include "subtitles/subtitle_parser.h"
#include "subtitles/subtitle_retime.h"
#include "subtitles/subtitle_sync.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Splits off "--lang en|zh"; what remains are the positional arguments.
QString take_lang(QStringList &args)
{
    const qsizetype at = args.indexOf(QStringLiteral("--lang"));
    if (at < 0)
        return {};
    if (at + 1 >= args.size())
        throw UsageError(QStringLiteral("--lang 需要 en 或 zh"));
    const QString lang = args[at + 1];
    if (lang != QLatin1String("en") && lang != QLatin1String("zh"))
        throw UsageError(QStringLiteral("--lang 需要 en 或 zh"));
    args.remove(at, 2);
    return lang;
}

// Splits off "OPTION VALUE"; empty when the option is absent.
QString take_value(QStringList &args, const QString &option, const QString &missing)
{
    const qsizetype at = args.indexOf(option);
    if (at < 0)
        return {};
    // An empty value is refused because an empty return already means that the option is absent.
    if (at + 1 >= args.size() || args[at + 1].isEmpty())
        throw UsageError(missing);
    const QString value = args[at + 1];
    args.remove(at, 2);
    return value;
}

// Scales up, rounds to a whole number and scales back: 1.23456 with 3 digits becomes 1234.56, then
// 1235, then 1.235.
double rounded(double v, int digits)
{
    const double f = std::pow(10.0, digits);
    return std::round(v * f) / f;
}

// subs sync VIDEO SUBTITLE [--minutes N] [--write OUT]
int subs_sync(QStringList args)
{
    const QString out = take_value(args, QStringLiteral("--write"), QStringLiteral("--write 需要输出文件"));
    const QString minutes_text =
        take_value(args, QStringLiteral("--minutes"), QStringLiteral("--minutes 需要分钟数"));
    reject_options(args);
    if (args.size() != 2)
        throw UsageError(QStringLiteral("subs sync 需要视频文件和字幕文件"));
    bool ok = true;
    const double minutes = minutes_text.isEmpty() ? 0.0 : minutes_text.toDouble(&ok);
    if (!ok || minutes < 0)
        throw UsageError(QStringLiteral("--minutes 需要非负的分钟数"));
    const SubtitleCues cues = parse_subtitle(args[1]);
    const SubtitleSync found = find_subtitle_sync(extract_speech(args[0], minutes * 60), cues);
    // The file is written with the full-precision scale and offset; rounding applies to the
    // printed figures alone.
    if (!out.isEmpty())
        write_retimed_subtitle(args[1], out, found.scale, found.offset);
    print_json({{"offset", rounded(found.offset, 3)},
                {"scale", rounded(found.scale, 6)},
                {"confidence", rounded(found.confidence, 3)}});
    return CLI_OK;
}

} // namespace

int cmd_subs(const QStringList &all)
{
    if (all.isEmpty())
        throw UsageError(QStringLiteral("subs 需要 parse、align、merge、sync 或 words"));
    const QString action = all[0];
    QStringList args = all.mid(1);
    if (action == QLatin1String("parse") || action == QLatin1String("merge")) {
        const QString lang = take_lang(args);
        reject_options(args);
        if (args.size() != 1)
            throw UsageError(QStringLiteral("subs %1 需要一个字幕文件").arg(action));
        QString encoding;
        int skipped = 0;
        SubtitleCues cues = parse_subtitle(args[0], lang, &encoding, &skipped);
        // merge is parse with one more step, so skipped still holds the count from parsing.
        if (action == QLatin1String("merge"))
            cues = merge_sentence_fragments(cues);
        write_cues_json(stdout, encoding, cues, skipped);
        return CLI_OK;
    }
    if (action == QLatin1String("align")) {
        // removeAll returns how many it removed, so the flag may stand anywhere after the action
        // and may be repeated.
        const bool concat = args.removeAll(QStringLiteral("--concat")) > 0;
        reject_options(args);
        if (args.size() != 2)
            throw UsageError(QStringLiteral("subs align 需要英文和中文两个字幕文件"));
        QString encoding;
        // The encoding in the output is that of the English file; the Chinese file's is not asked
        // for.
        const SubtitleCues en = parse_subtitle(args[0], QStringLiteral("en"), &encoding);
        const SubtitleCues zh = parse_subtitle(args[1], QStringLiteral("zh"));
        write_cues_json(stdout, encoding, align_subtitles(en, zh, concat));
        return CLI_OK;
    }
    if (action == QLatin1String("sync"))
        return subs_sync(args);
    throw UsageError(QStringLiteral("未知的 subs 操作: %1").arg(action));
}
