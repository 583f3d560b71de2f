/*
 * Works on the vocabulary store and prints viewing statistics. cmd_vocab picks a branch by the
 * first argument and gives it the rest; arguments are checked before the store is touched, and
 * results are printed as JSON. Words go out as JSON through item_json, as a CSV file, or through
 * the anki functions as a package or a single note. UsageError stands for bad arguments, AppError
 * for a word that cannot be found or saved.
 */
#include "cli/cli_common.h"

#include "learning/anki/anki_connect.h"
#include "learning/anki/anki_package.h"
#include "storage/stats_store.h"
#include "storage/vocab_export.h"
#include "storage/vocab_store.h"
#include "utils/app_error.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

std::string utf8(const QString &s) { return s.toStdString(); }

// An unset sentence time is written as null, so each item has the same set of keys; ordered_json
// keeps them in the order given here.
nlohmann::ordered_json item_json(const vocab::VocabItem &it)
{
    return {{"id", it.id},
            {"word", utf8(it.word)},
            {"phonetic", utf8(it.phonetic)},
            {"pos", utf8(it.pos)},
            {"definition", utf8(it.definition)},
            {"example", utf8(it.example)},
            {"source_video", utf8(it.source_video)},
            {"source_sentence", utf8(it.source_sentence)},
            {"proficiency", it.proficiency},
            {"created_at", utf8(it.created_at)},
            {"updated_at", utf8(it.updated_at)},
            {"translation", utf8(it.translation)},
            {"review_stage", it.review_stage},
            {"next_review", utf8(it.next_review)},
            {"last_review", utf8(it.last_review)},
            {"sentence_start", it.sentence_start ? nlohmann::ordered_json(*it.sentence_start) : nullptr},
            {"sentence_end", it.sentence_end ? nlohmann::ordered_json(*it.sentence_end) : nullptr}};
}

nlohmann::ordered_json items_json(const QList<vocab::VocabItem> &items)
{
    // Starting from array() makes an empty list print as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const vocab::VocabItem &it : items)
        list.push_back(item_json(it));
    return list;
}

// Removes "--name VALUE" from args and returns VALUE (empty when absent).
QString take_option(QStringList &args, const QString &name)
{
    // Takes the first occurrence; a repeated one stays in args for the checks that follow. An
    // empty VALUE looks the same to the caller as an absent option.
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return {};
    if (at + 1 >= args.size())
        throw UsageError(QStringLiteral("%1 需要一个值").arg(name));
    const QString value = args[at + 1];
    args.remove(at, 2);
    return value;
}

int vocab_add(QStringList args)
{
    // The options are pulled out first, wherever they stand, so that the word is the one argument
    // left.
    const QString translation = take_option(args, QStringLiteral("--translation"));
    const QString definition = take_option(args, QStringLiteral("--definition"));
    const QString sentence = take_option(args, QStringLiteral("--sentence"));
    const QString video = take_option(args, QStringLiteral("--video"));
    const QString start = take_option(args, QStringLiteral("--start"));
    const QString end = take_option(args, QStringLiteral("--end"));
    reject_options(args);
    // The size test comes first because it guards args[0]. Text for which _norm returns nothing is
    // refused.
    if (args.size() != 1 || vocab::_norm(args[0]).isEmpty())
        throw UsageError(QStringLiteral("vocab add 需要一个单词"));
    bool start_ok = false, end_ok = false;
    const double start_s = start.toDouble(&start_ok), end_s = end.toDouble(&end_ok);
    if (start.isEmpty() != end.isEmpty() || (!start.isEmpty() && (!start_ok || !end_ok || end_s <= start_s)))
        throw UsageError(QStringLiteral("--start 和 --end 需要一起给出，且结束时间晚于开始时间（秒）"));
    const int64_t id = vocab::add_word(args[0], {}, {}, definition, {}, video, sentence, translation);
    // The times are stored in a second step because they are attached by the id that add_word
    // returns.
    if (!start.isEmpty())
        vocab::set_sentence_time(id, start_s, end_s);
    // Read back so that the reply shows the row as the store holds it; a row that is not there is
    // reported as a failed save.
    const auto item = vocab::get_word_by_id(id);
    if (!item)
        throw AppError(QStringLiteral("保存单词失败"));
    print_json(item_json(*item));
    return CLI_OK;
}

int vocab_review(const QStringList &args)
{
    if (args.size() != 2)
        throw UsageError(QStringLiteral("vocab review 需要编号和 known、vague 或 forgot"));
    bool ok = false;
    const qint64 id = args[0].toLongLong(&ok);
    if (!ok)
        throw UsageError(QStringLiteral("编号必须是整数: %1").arg(args[0]));
    const QString rating = args[1];
    // Checked here so that a mistyped rating is a usage error and leaves the review state
    // untouched.
    if (rating != QLatin1String("known") && rating != QLatin1String("vague")
        && rating != QLatin1String("forgot"))
        throw UsageError(QStringLiteral("评价必须是 known、vague 或 forgot"));
    const vocab::ReviewResult r = vocab::apply_review(id, rating);
    if (!r.found)
        throw AppError(QStringLiteral("生词本里没有编号为 %1 的单词").arg(id));
    // next_review is optional and becomes null when the result carries no date.
    print_json({{"id", id},
                {"review_stage", r.stage},
                {"next_review", r.next_review ? nlohmann::ordered_json(utf8(vocab::to_stamp(*r.next_review)))
                                              : nlohmann::ordered_json(nullptr)},
                {"graduated", r.graduated}});
    return CLI_OK;
}

int vocab_export_apkg(const QString &file)
{
    // Cutting media takes a while per word: a terminal sees how far it got.
    const bool terminal = isatty(fileno(stderr));
    // The carriage return makes each count overwrite the one before, and the newline after the
    // export ends that line. Progress goes to stderr, so standard output holds just the JSON, and
    // nothing is shown when stderr is not a terminal.
    const anki::ExportSummary s = anki::export_apkg(file, [terminal](int done, int total) {
        if (terminal)
            fprintf(stderr, "\r制作卡片 %d/%d", done, total);
    });
    if (terminal)
        fputs("\n", stderr);
    // Maps each reason for missing media to its number; object() makes it print as {} when there
    // are none.
    nlohmann::ordered_json without = nlohmann::ordered_json::object();
    for (const auto &[reason, n] : s.without_media)
        without[utf8(reason)] = n;
    print_json({{"file", utf8(QFileInfo(file).absoluteFilePath())},
                {"count", s.count},
                {"with_media", s.with_media},
                {"without_media", std::move(without)},
                {"summary", utf8(s.summary_line())}});
    return CLI_OK;
}

int vocab_send(const QStringList &args)
{
    // ok starts as false and stays so when the number of arguments is wrong, so one test covers
    // both a wrong count and a non-number.
    bool ok = false;
    const qint64 id = args.size() == 1 ? args[0].toLongLong(&ok) : 0;
    if (!ok)
        throw UsageError(QStringLiteral("vocab send 需要一个单词编号"));
    const auto item = vocab::get_word_by_id(id);
    if (!item)
        throw AppError(QStringLiteral("生词本里没有编号为 %1 的单词").arg(id));
    // QTemporaryDir deletes its directory when it goes out of scope. Declared here, it lasts until
    // send_note has returned.
    QTemporaryDir media;
    const anki::Note note = anki::prepare_note(*item, media.path());
    const qint64 note_id = anki::send_note(note);
    print_json({{"id", id}, {"note_id", note_id}, {"media", note.missing_media.isEmpty()}});
    return CLI_OK;
}

int vocab_export(QStringList args)
{
    const QString apkg = take_option(args, QStringLiteral("--apkg"));
    const QString file = take_option(args, QStringLiteral("--csv"));
    reject_options(args);
    // The two sides are equal when both files are named or neither is, so exactly one of --csv and
    // --apkg is required, with nothing left over.
    if (file.isEmpty() == apkg.isEmpty() || !args.isEmpty())
        throw UsageError(QStringLiteral("vocab export 需要 --csv 或 --apkg 文件名"));
    if (!apkg.isEmpty())
        return vocab_export_apkg(apkg);
    const qsizetype count = vocab::export_csv(file);
    print_json({{"file", utf8(QFileInfo(file).absoluteFilePath())}, {"count", count}});
    return CLI_OK;
}

} // namespace

int cmd_vocab(const QStringList &all)
{
    if (all.isEmpty())
        throw UsageError(QStringLiteral("vocab 需要 add、list、due、review、export 或 send"));
    const QString action = all[0];
    // A separate list without the action, from which options can be stripped while all stays as it
    // was.
    QStringList args = all.mid(1);
    if (action == QLatin1String("add"))
        return vocab_add(args);
    if (action == QLatin1String("list")) {
        const bool all_rows = args.removeAll(QStringLiteral("--all")) > 0;
        reject_options(args);
        if (!args.isEmpty())
            throw UsageError(QStringLiteral("vocab list 只接受 --all"));
        // Without --all the limit passed to the store is 1000 words.
        print_json(items_json(vocab::list_words(std::nullopt, all_rows ? vocab::NO_LIMIT : 1000)));
        return CLI_OK;
    }
    if (action == QLatin1String("due")) {
        if (!args.isEmpty())
            throw UsageError(QStringLiteral("vocab due 不需要参数"));
        print_json(items_json(vocab::list_due_words()));
        return CLI_OK;
    }
    if (action == QLatin1String("review"))
        return vocab_review(args);
    if (action == QLatin1String("export"))
        return vocab_export(args);
    if (action == QLatin1String("send"))
        return vocab_send(args);
    throw UsageError(QStringLiteral("未知的 vocab 操作: %1").arg(action));
}

int cmd_stats(const QStringList &args)
{
    if (!args.isEmpty())
        throw UsageError(QStringLiteral("stats 不需要参数"));
    nlohmann::ordered_json recent = nlohmann::ordered_json::array();
    for (const stats::DayWatch &d : stats::get_recent_watch(7))
        recent.push_back({{"date", utf8(d.date)}, {"seconds", d.seconds}});
    // vocabulary is counted by the vocab store, while the other figures come from stats.
    print_json({{"total_watch_seconds", stats::get_total_watch_seconds()},
                {"today_watch_seconds", stats::get_today_watch_seconds()},
                {"videos", stats::get_unique_videos_count()},
                {"word_lookups", stats::get_word_lookups_count()},
                {"vocabulary", vocab::count_words()},
                {"recent_watch", std::move(recent)}});
    return CLI_OK;
}
