/*
 * Adds the words action to subs: cmd_subs_full answers it here and passes everything else, an
 * empty list included, to cmd_subs. The file is parsed as English, analysed for the chosen level
 * with a dict_offline reader, and the report is printed as one JSON object.
 */
#include "cli/cli_common.h"

#include "learning/dictionary/subtitle_words.h"
#include "subtitles/subtitle_parser.h"

#include <cmath>

namespace {

// subs words FILE [--level N]
int subs_words(QStringList args)
{
    int level = subtitle_words::DEFAULT_LEVEL;
    const qsizetype at = args.indexOf(QStringLiteral("--level"));
    if (at >= 0) {
        bool ok = false;
        // When nothing follows --level, ok stays false, so a missing value and a non-number end in
        // the same error.
        level = at + 1 < args.size() ? args[at + 1].toInt(&ok) : 0;
        if (!ok || level < 0)
            throw UsageError(QStringLiteral("--level 需要一个非负整数（常用词的个数）"));
        args.remove(at, 2);
    }
    reject_options(args);
    if (args.size() != 1)
        throw UsageError(QStringLiteral("subs words 需要一个英文字幕文件"));
    const SubtitleCues cues = parse_subtitle(args[0], QStringLiteral("en"));
    dict_offline::Reader reader;
    const subtitle_words::Report report = subtitle_words::analyse(cues, level, reader);
    nlohmann::ordered_json words = nlohmann::ordered_json::array();
    for (const subtitle_words::Word &w : report.words)
        words.push_back({{"word", w.lemma.toStdString()},
                         {"count", w.count},
                         {"rank", w.rank},
                         {"band", w.band.toStdString()},
                         {"gloss", w.gloss.toStdString()},
                         {"first_line", w.first_line.toStdString()}});
    // coverage is kept to four decimals: 0.98768 becomes 9876.8, then 9877, then 0.9877.
    print_json({{"level", report.level},
                {"tokens", report.tokens},
                {"coverage", std::round(report.coverage * 10000) / 10000},
                {"words", words}});
    return CLI_OK;
}

} // namespace

int cmd_subs_full(const QStringList &args)
{
    if (!args.isEmpty() && args[0] == QLatin1String("words"))
        return subs_words(args.mid(1));
    return cmd_subs(args);
}
