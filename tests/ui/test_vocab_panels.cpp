/*
 * Drives the review panel and the word-book panel against the vocab store, inside a TempHome that
 * is renewed around each test function. Words go in through vocab::add_word before a panel is
 * built; the test then clicks buttons, presses keys or calls panel methods, and compares labels,
 * table cells and stored rows. Pronunciation goes to a callback that appends to spoken_, so a test
 * can read back which words were spoken and in what order.
 */
#include "fakes/temp_home.h"
#include "storage/vocab_store.h"
#include "ui/panels/review_panel.h"
#include "ui/panels/vocab_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QtTest>

class TestVocabPanels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this before each data row too, so the second row of reveal_lines adds "apple"
    // under a new TempHome and starts with an empty spoken_.
    void init()
    {
        home_ = std::make_unique<TempHome>();
        spoken_.clear();
    }
    // Runs after the test function has returned, so a panel, being a local there, is destroyed
    // before the home.
    void cleanup() { home_.reset(); }
    void empty_run_says_nothing_is_due();
    void reveal_lines_data();
    void reveal_lines();
    void forgotten_word_comes_back_then_finishes();
    void failed_rating_keeps_the_word();
    void stored_markup_is_shown_as_text();
    void book_levels_delete_and_pronounce();

private:
    std::unique_ptr<TempHome> home_;
    QStringList spoken_;
    // The callback captures this, so a panel built with it must not outlive the test object.
    VocabPanel::Pronounce speaker() { return [this](const QString &w) { spoken_ << w; }; }
};

void TestVocabPanels::empty_run_says_nothing_is_due()
{
    ReviewPanel panel(speaker());
    QCOMPARE(panel.word_label->text(), QStringLiteral("暂无到期的单词"));
    QCOMPARE(panel.text_box->toPlainText(), QStringLiteral("看片时点词加入生词本，新词会立即进入复习队列。"));
    QCOMPARE(panel.progress_label->text(), QStringLiteral("进度：0 / 0"));
    QVERIFY(!panel.btn_reveal->isEnabled());
    QVERIFY(!panel.btn_known->isEnabled());
}

void TestVocabPanels::reveal_lines_data()
{
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("definition");
    QTest::addColumn<QString>("shown");
    QTest::newRow("both") << "苹果" << "a fruit" << "中文：苹果\n释义：a fruit\n\n例句:An apple a day.\n出处台词:I ate an apple.";
    // A definition equal to the translation is shown once: the 释义 line is left out rather than
    // repeating 苹果.
    QTest::newRow("equal") << "苹果" << "苹果" << "中文：苹果\n\n例句:An apple a day.\n出处台词:I ate an apple.";
}

void TestVocabPanels::reveal_lines()
{
    QFETCH(QString, translation);
    QFETCH(QString, definition);
    QFETCH(QString, shown);
    // The translation is the last argument here although it leads the revealed text.
    vocab::add_word("apple", "/ˈæp.əl/", "", definition, "An apple a day.", "film.mkv", "I ate an apple.", translation);
    ReviewPanel panel(speaker());
    QCOMPARE(panel.word_label->text(), QStringLiteral("apple"));
    QCOMPARE(spoken_, QStringList{"apple"});   // pronounced at once
    QVERIFY(!panel.btn_known->isEnabled());    // no rating before revealing
    panel.btn_reveal->click();
    QCOMPARE(panel.text_box->toPlainText(), shown);
    QVERIFY(panel.btn_known->isEnabled());
    QVERIFY(!panel.btn_reveal->isEnabled());
}

void TestVocabPanels::forgotten_word_comes_back_then_finishes()
{
    vocab::add_word("serendipity", "", "", "", "", {}, {}, "机缘凑巧");
    ReviewPanel panel(speaker());
    QCOMPARE(panel.ladder_label->text(), QStringLiteral("记忆阶梯：第 1 / 7 阶"));
    panel.btn_reveal->click();
    // The only queued word goes to the tail and so is at once the front again. It stays on step 1,
    // and the total stays 1: repeating a word does not turn the progress into 1 / 2.
    panel.btn_forgot->click();
    QCOMPARE(panel.word_label->text(), QStringLiteral("serendipity"));
    QCOMPARE(panel.ladder_label->text(), QStringLiteral("记忆阶梯：第 1 / 7 阶"));
    QCOMPARE(panel.progress_label->text(), QStringLiteral("进度：1 / 1"));
    QCOMPARE(panel.feedback_label->text(), QStringLiteral("已排到本轮队尾，稍后再来一遍"));
    // A word that comes back is hidden again, so it has to be revealed before it is rated.
    panel.btn_reveal->click();
    panel.btn_known->click();
    QCOMPARE(panel.word_label->text(), QStringLiteral("今日复习完成 🎉"));
    QCOMPARE(panel.progress_label->text(), QStringLiteral("进度：1 / 1"));
    QVERIFY(panel.feedback_label->text().startsWith(QStringLiteral("下次复习：约 ")));
    QVERIFY(vocab::list_due_words().isEmpty());
}

void TestVocabPanels::failed_rating_keeps_the_word()
{
    vocab::add_word("sticky", "", "", "", "", {}, {}, "粘的");
    ReviewPanel panel(speaker());
    // The book becomes unreachable between showing and rating.
    const QString db = vocab::vocab_db_path();
    QVERIFY(QFile::rename(db, db + ".away"));
    // A directory at the database's path cannot be opened as a file, so saving fails; with the
    // path merely vacant, a store that creates its file on demand could succeed.
    QVERIFY(QDir().mkpath(db));
    panel.btn_reveal->click();
    panel.btn_known->click();
    QVERIFY(panel.feedback_label->text().startsWith(QStringLiteral("保存复习结果失败：")));
    QCOMPARE(panel.queue.size(), 1);
    QCOMPARE(panel.word_label->text(), QStringLiteral("sticky"));
    QVERIFY(panel.btn_known->isEnabled());   // it can be rated again
    // The directory has to go first, because QFile::rename refuses to replace an existing target.
    QVERIFY(QDir(db).removeRecursively());
    QVERIFY(QFile::rename(db + ".away", db));
    panel.btn_known->click();
    QCOMPARE(panel.word_label->text(), QStringLiteral("今日复习完成 🎉"));
}

void TestVocabPanels::stored_markup_is_shown_as_text()
{
    // A word or phonetic saved from a dictionary page may carry markup; a rich-text label would
    // render it (and could fetch an image).
    vocab::add_word("<b>bold</b>", "<img src=\"http://127.0.0.1:9/x.png\">/bəʊld/", "", "", "", {}, {}, "粗体");
    ReviewPanel panel(speaker());
    for (QLabel *label : {panel.word_label, panel.phonetic_label, panel.ladder_label, panel.progress_label,
                          panel.feedback_label})
        QCOMPARE(label->textFormat(), Qt::PlainText);
    // text() returns the string as set whatever the format, so this shows only that the tags were
    // not stripped; the format check in the loop is what proves they are not rendered.
    QCOMPARE(panel.word_label->text(), QStringLiteral("<b>bold</b>"));
}

void TestVocabPanels::book_levels_delete_and_pronounce()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Explicit times ten seconds apart fix the order: gamma, beta, alpha land in rows 0, 1 and 2.
    vocab::add_word("alpha", "", "n.", "first", "", {}, {}, "", now.addSecs(-30));
    vocab::add_word("beta", "", "", "second", "", {}, {}, "贝塔", now.addSecs(-20));
    vocab::add_word("gamma", "", "", "third", "", {}, {}, "", now.addSecs(-10));
    VocabPanel panel(speaker());
    QTableWidget *t = panel.table();
    QCOMPARE(t->rowCount(), 3);
    QCOMPARE(t->item(0, 0)->text(), QStringLiteral("gamma"));   // newest first
    QCOMPARE(t->item(1, 3)->text(), QStringLiteral("贝塔"));     // Chinese when there is one
    QCOMPARE(t->item(2, 3)->text(), QStringLiteral("first"));
    QCOMPARE(t->item(2, 4)->text(), QStringLiteral("新学  ▾"));

    panel.set_level_of_row(2, 1);
    // The row is looked up again by its word, so the check holds even if the change of level moved
    // it.
    const int alpha_row = t->findItems(QStringLiteral("alpha"), Qt::MatchExactly).first()->row();
    QCOMPARE(t->item(alpha_row, 4)->text(), QStringLiteral("熟悉  ▾"));
    const auto alpha = vocab::get_word("alpha");
    const double hours = QDateTime::currentDateTime().secsTo(vocab::parse_stamp(alpha->next_review).value()) / 3600.0;
    // Level 1 is due 96 hours on. Time has passed since it was set, so the rest can be slightly
    // less; the lower bound of 95.9 leaves six minutes for that.
    QVERIFY2(hours > 95.9 && hours <= 96.0, qPrintable(QString::number(hours)));

    t->selectRow(0);
    panel.pronounce_selected();
    QCOMPARE(spoken_.last(), t->item(0, 0)->text());
    Q_EMIT t->cellClicked(1, 0);
    QCOMPARE(spoken_.last(), t->item(1, 0)->text());

    t->selectRow(2);
    QTest::keyClick(t, Qt::Key_Delete);
    QCOMPARE(t->rowCount(), 2);
    QCOMPARE(t->currentRow(), 1);   // the new last row
    t->selectRow(0);
    panel.delete_selected();
    // Works without another selectRow only if the first deletion leaves the remaining row
    // selected.
    panel.delete_selected();
    QCOMPARE(t->rowCount(), 0);
    QCOMPARE(vocab::count_words(), 0);
}

QTEST_MAIN(TestVocabPanels)
#include "test_vocab_panels.moc"
