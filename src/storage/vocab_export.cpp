/*
 * Builds the vocabulary book as CSV text and saves it: export_csv reads the words, csv_from_items
 * formats them, and append_row passes each value through csv_cell.
 */
#include "storage/vocab_export.h"

#include "utils/app_error.h"

#include <QSaveFile>

namespace vocab {
namespace {

QString csv_cell(QString text)
{
    static const QString formula_leads = QStringLiteral("=+-@\t\r");
    // The apostrophe goes in before quoting, so it ends up inside the cell: =a"b becomes "'=a""b".
    if (!text.isEmpty() && formula_leads.contains(text.front()))
        text.prepend(QLatin1Char('\''));
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

void append_row(QString &out, const QStringList &cells)
{
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        out += csv_cell(cells[i]);
    }
    out += QStringLiteral("\r\n");
}

} // namespace

QByteArray csv_from_items(const QList<VocabItem> &items)
{
    QString text;
    // These names must stay in the same order as the values in the loop below.
    append_row(text,
               {QStringLiteral("word"), QStringLiteral("phonetic"), QStringLiteral("translation"),
                QStringLiteral("definition"), QStringLiteral("example"), QStringLiteral("source_sentence"),
                QStringLiteral("source_video"), QStringLiteral("proficiency")});
    for (const VocabItem &it : items) {
        append_row(text, {it.word, it.phonetic, it.translation, it.definition, it.example, it.source_sentence,
                          it.source_video, QString::number(it.proficiency)});
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

qsizetype export_csv(const QString &path)
{
    // Read before the file is opened, so a failed query leaves an existing export untouched.
    const QList<VocabItem> items = list_words(std::nullopt, NO_LIMIT);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    // The result needs no check here: QSaveFile remembers a write error and commit() then fails,
    // keeping the old file.
    file.write(csv_from_items(items));
    if (!file.commit())
        throw AppError(QStringLiteral("无法写入文件 %1：%2").arg(path, file.errorString()));
    return items.size();
}

} // namespace vocab
