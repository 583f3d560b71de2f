#include "learning/anki/anki_package.h"

#include "storage/settings.h"
#include "storage/sqlite_db.h"
#include "utils/app_error.h"
#include "utils/zip_writer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace anki {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char *SCHEMA[] = {
    "CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null, "
    "scm integer not null, ver integer not null, dty integer not null, usn integer not null, "
    "ls integer not null, conf text not null, models text not null, decks text not null, "
    "dconf text not null, tags text not null)",
    "CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null, "
    "mod integer not null, usn integer not null, tags text not null, flds text not null, "
    "sfld integer not null, csum integer not null, flags integer not null, data text not null)",
    "CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null, "
    "ord integer not null, mod integer not null, usn integer not null, type integer not null, "
    "queue integer not null, due integer not null, ivl integer not null, factor integer not null, "
    "reps integer not null, lapses integer not null, left integer not null, odue integer not null, "
    "odid integer not null, flags integer not null, data text not null)",
    "CREATE TABLE revlog (id integer primary key, cid integer not null, usn integer not null, "
    "ease integer not null, ivl integer not null, lastIvl integer not null, factor integer not null, "
    "time integer not null, type integer not null)",
    "CREATE TABLE graves (usn integer not null, oid integer not null, type integer not null)",
    "CREATE INDEX ix_notes_usn on notes (usn)",
    "CREATE INDEX ix_cards_usn on cards (usn)",
    "CREATE INDEX ix_revlog_usn on revlog (usn)",
    "CREATE INDEX ix_cards_nid on cards (nid)",
    "CREATE INDEX ix_cards_sched on cards (did, queue, due)",
    "CREATE INDEX ix_revlog_cid on revlog (cid)",
    "CREATE INDEX ix_notes_csum on notes (csum)",
};

Json model_json(qint64 now_s)
{
    Json fields = Json::array();
    for (int i = 0; i < field_names().size(); ++i)
        fields.push_back({{"name", to_utf8(field_names()[i])},
                          {"ord", i},
                          {"sticky", false},
                          {"rtl", false},
                          {"font", "Arial"},
                          {"size", 20},
                          {"media", Json::array()}});
    Json tmpl = {{"name", "句子卡"},
                 {"ord", 0},
                 {"qfmt", to_utf8(front_template())},
                 {"afmt", to_utf8(back_template())},
                 {"bqfmt", ""},
                 {"bafmt", ""},
                 {"did", nullptr},
                 {"bfont", ""},
                 {"bsize", 0}};
    return {{"id", MODEL_ID},
            {"name", MODEL_NAME},
            {"type", 0},
            {"mod", now_s},
            {"usn", -1},
            {"sortf", 0},
            {"did", DECK_ID},
            {"tmpls", Json::array({tmpl})},
            {"flds", fields},
            {"css", to_utf8(card_css())},
            {"latexPre",
             "\\documentclass[12pt]{article}\n\\special{papersize=3in,5in}\n\\usepackage[utf8]{inputenc}\n"
             "\\usepackage{amssymb,amsmath}\n\\pagestyle{empty}\n\\setlength{\\parindent}{0in}\n"
             "\\begin{document}\n"},
            {"latexPost", "\\end{document}"},
            {"latexsvg", false},
            // The card exists when any field its front shows is filled.
            {"req", Json::array({Json::array({0, "any", Json::array({0, 4, 5, 6})})})},
            {"tags", Json::array()},
            {"vers", Json::array()}};
}

Json deck_json(qint64 id, const QString &name, qint64 now_s)
{
    return {{"id", id},
            {"name", to_utf8(name)},
            {"mod", now_s},
            {"usn", -1},
            {"desc", ""},
            {"dyn", 0},
            {"conf", 1},
            {"collapsed", false},
            {"browserCollapsed", false},
            {"newToday", {0, 0}},
            {"revToday", {0, 0}},
            {"lrnToday", {0, 0}},
            {"timeToday", {0, 0}},
            {"extendNew", 10},
            {"extendRev", 50}};
}

Json deck_conf_json(qint64 now_s)
{
    return {
        {"1",
         {{"id", 1},
          {"name", "Default"},
          {"mod", now_s},
          {"usn", 0},
          {"dyn", false},
          {"maxTaken", 60},
          {"timer", 0},
          {"autoplay", true},
          {"replayq", true},
          {"new",
           {{"delays", {1, 10}},
            {"ints", {1, 4, 7}},
            {"initialFactor", 2500},
            {"order", 1},
            {"perDay", 20},
            {"bury", true},
            {"separate", true}}},
          {"rev",
           {{"perDay", 200},
            {"ease4", 1.3},
            {"fuzz", 0.05},
            {"ivlFct", 1},
            {"maxIvl", 36500},
            {"minSpace", 1},
            {"bury", true}}},
          {"lapse", {{"delays", {10}}, {"mult", 0}, {"minInt", 1}, {"leechFails", 8}, {"leechAction", 0}}}}}};
}

Json col_conf_json()
{
    return {{"nextPos", 1},        {"estTimes", true},       {"activeDecks", {1}}, {"sortType", "noteFld"},
            {"timeLim", 0},        {"sortBackwards", false}, {"addToCur", true},   {"curDeck", DECK_ID},
            {"newBury", true},     {"newSpread", 0},         {"dueCounts", true},  {"curModel", MODEL_ID},
            {"collapseTime", 1200}};
}

QString strip_html(const QString &html)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString text = html;
    text.remove(tags);
    return text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// The first 8 hex digits of the SHA-1 of the sort field, as the importer checks duplicates.
qint64 field_checksum(const QString &text)
{
    const QByteArray h = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
    return h.left(8).toLongLong(nullptr, 16);
}

// Derived from the word, so a word exported twice is recognised as the same note and updated
// instead of duplicated.
QString note_guid(const QString &word)
{
    const QByteArray h = QCryptographicHash::hash("corvane:" + word.toUtf8(), QCryptographicHash::Sha1);
    return QString::fromLatin1(h.toBase64(QByteArray::OmitTrailingEquals).left(10));
}

void insert_note(SqliteDb &db, const Note &note, qint64 id, int position, qint64 now_s)
{
    const QStringList fields = note_fields(note);
    const QString sort_field = strip_html(fields[0]);
    SqliteStatement n(db, "INSERT INTO notes (id, guid, mid, mod, usn, tags, flds, sfld, csum, flags, data) "
                          "VALUES (?, ?, ?, ?, -1, ' corvane ', ?, ?, ?, 0, '')");
    n.bind(1, int64_t(id))
        .bind(2, note_guid(note.item.word))
        .bind(3, int64_t(MODEL_ID))
        .bind(4, int64_t(now_s));
    n.bind(5, fields.join(QChar(0x1f))).bind(6, sort_field).bind(7, int64_t(field_checksum(sort_field)));
    n.step();
    SqliteStatement c(db,
                      "INSERT INTO cards (id, nid, did, ord, mod, usn, type, queue, due, ivl, factor, reps, "
                      "lapses, left, odue, odid, flags, data) "
                      "VALUES (?, ?, ?, 0, ?, -1, 0, 0, ?, 0, 0, 0, 0, 0, 0, 0, 0, '')");
    c.bind(1, int64_t(id)).bind(2, int64_t(id)).bind(3, int64_t(DECK_ID)).bind(4, int64_t(now_s));
    c.bind(5, int64_t(position));
    c.step();
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法读取文件 %1：%2").arg(path, f.errorString()));
    return f.readAll();
}

} // namespace

int ExportSummary::without_media_count() const
{
    int n = 0;
    for (const auto &[reason, count] : without_media)
        n += count;
    return n;
}

QString ExportSummary::summary_line() const
{
    QString line = QStringLiteral("已导出 %1 个单词").arg(count);
    if (without_media.isEmpty())
        return line;
    QStringList parts;
    for (const auto &[reason, n] : without_media)
        parts << QStringLiteral("%1 %2 个").arg(reason).arg(n);
    return line
           + QStringLiteral("，其中 %1 个没有音频和画面（%2）")
                 .arg(without_media_count())
                 .arg(parts.join(QStringLiteral("，")));
}

void write_collection(const QString &path, const QList<Note> &notes, const QString &deck_name, qint64 now_ms)
{
    QFile::remove(path);
    const qint64 now_s = now_ms / 1000;
    SqliteDb db(path);
    SqliteTransaction tx(db);
    for (const char *sql : SCHEMA)
        db.exec(sql);
    const Json models = {{std::to_string(MODEL_ID), model_json(now_s)}};
    const Json decks = {{"1", deck_json(1, QStringLiteral("Default"), now_s)},
                        {std::to_string(DECK_ID), deck_json(DECK_ID, deck_name, now_s)}};
    SqliteStatement col(
        db, "INSERT INTO col (id, crt, mod, scm, ver, dty, usn, ls, conf, models, decks, dconf, tags) "
            "VALUES (1, ?, ?, ?, 11, 0, 0, 0, ?, ?, ?, ?, '{}')");
    col.bind(1, int64_t(now_s - now_s % 86400)).bind(2, int64_t(now_ms)).bind(3, int64_t(now_ms));
    col.bind(4, QString::fromStdString(col_conf_json().dump()));
    col.bind(5, QString::fromStdString(models.dump())).bind(6, QString::fromStdString(decks.dump()));
    col.bind(7, QString::fromStdString(deck_conf_json(now_s).dump()));
    col.step();
    for (int i = 0; i < notes.size(); ++i)
        insert_note(db, notes[i], now_ms + i, i + 1, now_s);
    tx.commit();
}

ExportSummary write_package(const QString &path, const QList<Note> &notes, const QString &deck_name,
                            qint64 now_ms)
{
    QTemporaryDir work;
    if (!work.isValid())
        throw AppError(QStringLiteral("无法创建临时文件夹"));
    const QString collection = work.filePath(QStringLiteral("collection.anki2"));
    write_collection(collection, notes, deck_name, now_ms);

    ExportSummary summary;
    summary.file = path;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    ZipWriter zip(&file);
    zip.add(QStringLiteral("collection.anki2"), read_file(collection));
    Json media = Json::object();
    int number = 0;
    for (const Note &note : notes) {
        ++summary.count;
        if (!note.missing_media.isEmpty()) {
            auto it = std::find_if(summary.without_media.begin(), summary.without_media.end(),
                                   [&](const auto &p) { return p.first == note.missing_media; });
            if (it == summary.without_media.end())
                summary.without_media.append({note.missing_media, 1});
            else
                ++it->second;
            continue;
        }
        ++summary.with_media;
        for (const auto &[file_path, name] : {std::pair(note.media.audio_path, note.media.audio_name),
                                              std::pair(note.media.picture_path, note.media.picture_name)}) {
            media[std::to_string(number)] = to_utf8(name);
            zip.add(QString::number(number++), read_file(file_path), ZipWriter::Method::Stored);
        }
    }
    zip.add(QStringLiteral("media"), QByteArray::fromStdString(media.dump()));
    zip.finish();
    if (!file.commit())
        throw AppError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    return summary;
}

ExportSummary export_apkg(const QString &path, const Progress &progress,
                          const std::function<bool()> &cancelled)
{
    const QList<vocab::VocabItem> items = vocab::list_words(std::nullopt, vocab::NO_LIMIT);
    QTemporaryDir media_dir;
    if (!media_dir.isValid())
        throw AppError(QStringLiteral("无法创建临时文件夹"));
    const QList<Note> notes = prepare_notes(items, media_dir.path(), progress, cancelled);
    if (notes.size() < items.size()) {
        ExportSummary s;
        s.cancelled = true;
        return s;
    }
    const QString deck = setting_string(load_settings(), "anki_deck", QStringLiteral("澄屿英语"));
    return write_package(path, notes, deck.trimmed().isEmpty() ? QStringLiteral("澄屿英语") : deck,
                         QDateTime::currentMSecsSinceEpoch());
}

} // namespace anki
