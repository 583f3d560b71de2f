/*
 * Pins the exported vocabulary book byte by byte, first as CSV text built from items in memory and
 * then as a file written from stored words. The first test covers quoting and the apostrophe that
 * stops a spreadsheet from running a cell as a formula. The second goes through the store, so it
 * also fixes the row order and the outcome for a missing folder.
 */
#include "fakes/temp_home.h"
#include "storage/vocab_export.h"
#include "utils/app_error.h"

#include <QtTest>

using namespace vocab;

class TestVocabExport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cells_are_quoted_and_formulas_defused();
    void book_is_written_to_file();
};

void TestVocabExport::cells_are_quoted_and_formulas_defused()
{
    VocabItem a;
    a.word = QStringLiteral("naïve");
    a.phonetic = QStringLiteral("/naɪˈiːv/");
    a.translation = QStringLiteral("天真的，幼稚的");
    a.definition = QStringLiteral("showing a lack of \"experience\", wisdom");
    a.example = QStringLiteral("line one\nline two");
    a.source_sentence = QStringLiteral("=HYPERLINK(\"http://x\",\"y\")");
    a.source_video = QStringLiteral("/home/l/Friends, S01.mkv");
    a.proficiency = 1;
    VocabItem b;
    b.word = QStringLiteral("-ish");
    b.translation = QStringLiteral("+1");
    b.definition = QStringLiteral("@SUM(A1)");
    b.example = QStringLiteral("\tcmd");
    b.source_sentence = QStringLiteral("a = b"); // only a leading sign is dangerous

    // Cells are always quoted and a quote inside is doubled. A cell that starts with =, -, +, @ or
    // a tab gets an apostrophe in front, so +1 becomes '+1. A line feed inside a cell stays bare,
    // while rows end in CR LF.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        "\"word\",\"phonetic\",\"translation\",\"definition\",\"example\",\"source_sentence\",\"source_"
        "video\","
        "\"proficiency\"\r\n"
        "\"naïve\",\"/naɪˈiːv/\",\"天真的，幼稚的\",\"showing a lack of \"\"experience\"\", wisdom\","
        "\"line one\nline two\",\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\",\"/home/l/Friends, "
        "S01.mkv\",\"1\"\r\n"
        "\"'-ish\",\"\",\"'+1\",\"'@SUM(A1)\",\"'\tcmd\",\"a = b\",\"\",\"0\"\r\n";
    QCOMPARE(csv_from_items({a, b}), expected);
    // With no items the result is still the byte order mark and the header row; the + 2 keeps its
    // CR LF.
    QCOMPARE(csv_from_items({}), expected.left(expected.indexOf("\r\n") + 2));
}

void TestVocabExport::book_is_written_to_file()
{
    TempHome home;
    const QDateTime t(QDate(2026, 3, 1), QTime(8, 0));
    add_word(QStringLiteral("older"), {}, {}, QStringLiteral("d1"), {}, {}, {}, QStringLiteral("旧"), t);
    add_word(QStringLiteral("Newer"), {}, {}, QStringLiteral("d2"), {}, {}, {}, QStringLiteral("新"),
             t.addSecs(1));
    const QString path = home.path() + QStringLiteral("/book.csv");
    QFile(path).open(QIODevice::WriteOnly); // an older export is replaced
    QCOMPARE(export_csv(path), 2);

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Splitting at the line feed leaves the CR on each row, hence the \r in the expected rows
    // below.
    const QList<QByteArray> lines = f.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // header, two words, the empty rest after the last line end
    QVERIFY(lines[0].startsWith("\xEF\xBB\xBF\"word\""));
    // This word was added one second later, so it comes first, and its capital letter is gone.
    QCOMPARE(lines[1], QByteArray("\"newer\",\"\",\"新\",\"d2\",\"\",\"\",\"\",\"0\"\r"));
    QCOMPARE(lines[2], QByteArray("\"older\",\"\",\"旧\",\"d1\",\"\",\"\",\"\",\"0\"\r"));

    QVERIFY_THROWS_EXCEPTION(AppError, export_csv(home.path() + QStringLiteral("/no/such/dir/book.csv")));
}

QTEST_GUILESS_MAIN(TestVocabExport)
#include "test_vocab_export.moc"
