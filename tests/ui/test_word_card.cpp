/*
 * Exercises the word card by handing it lookup functions whose answers the test controls, then
 * waiting for card->data and comparing labels, tabs, buttons, settings and the stored word.
 * Lookups finish asynchronously, so checks that need an answer wait for it with the QTRY macros.
 * Simple cases replace the service functions outright; the offline-dictionary cases start from
 * WordCardServices::real() with a small fixture index, and one of them sends the online request to
 * a loopback HTTP server. A TempHome is renewed around each test function and data row, so saved
 * words and settings do not carry over.
 */
#include "fakes/offline_dict_fixture.h"
#include "fakes/service_env.h"
#include "fakes/temp_home.h"
#include "learning/dictionary/dict_offline.h"
#include "learning/dictionary/dictionary.h"
#include "storage/settings.h"
#include "storage/stats_store.h"
#include "storage/vocab_store.h"
#include "ui/widgets/icon_button.h"
#include "ui/word_card/word_card.h"
#include "utils/app_error.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSemaphore>
#include <QTextLayout>
#include <QtTest>

#include <thread>

namespace {

// The text must be valid JSON: parse throws on anything else, which ends the test instead of
// yielding an empty entry.
DictionaryEntry card_entry(const char *json) { return DictionaryEntry(nlohmann::ordered_json::parse(json)); }

// A dictionary whose answers the test releases one by one.
struct GatedDictionary {
    // Keys must be lower case, because the lookup lower-cases the word before searching.
    QMap<QString, DictionaryEntry> answers;
    // Starts with no permits, so gated lookups block until the test releases some. It is shared so
    // that a lookup still waiting keeps the semaphore alive after this struct is gone.
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>(0);
    // Copies the answers as they are now: an entry added later is seen only through a further call
    // of services().
    WordCardServices services(bool gated)
    {
        WordCardServices s;
        auto map = answers;
        auto g = gate;
        // A gated call uses up one permit, so a test releases one for each set_word. The tests
        // carry on after set_word with none released, which works only because the card does not
        // run the lookup on their thread.
        s.lookup = [map, g, gated](const QString &w) {
            if (gated)
                g->acquire();
            // A word without an entry still gets an answer, one whose "word" is "?".
            return map.value(w.toLower(), card_entry(R"({"word": "?", "definition": "none"})"));
        };
        return s;
    }
};

} // namespace

class TestWordCard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }
    void phonetic_lines_data();
    void phonetic_lines();
    void late_answer_for_earlier_word_dropped();
    void letter_case_does_not_make_a_new_word();
    void chinese_tab_never_english_data();
    void chinese_tab_never_english();
    void phonetics_never_broken_inside_a_transcription_data();
    void phonetics_never_broken_inside_a_transcription();
    void index_build_shows_progress_and_holds_no_online_answer();
    void add_waits_for_answer_and_keeps_existing();
    void chinese_meaning_saved_as_translation();
    void copy_and_mastered();
    void gear_menu_keeps_priorities_opposite();
    void offline_entry_when_online_source_fails_data();
    void offline_entry_when_online_source_fails();

private:
    // The card is shown because several tests ask isVisible() of its children, which is false
    // while their window is hidden. It has no parent, so the unique_ptr is its sole owner.
    std::unique_ptr<WordCard> shown_card(WordCardServices services)
    {
        auto card = std::make_unique<WordCard>(nullptr, std::move(services));
        card->show();
        return card;
    }
    std::unique_ptr<TempHome> home_;
};

void TestWordCard::phonetic_lines_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("line");
    QTest::newRow("British and a different American")
        << QByteArray(R"({"phonetic": "/P/", "phonetics": [{"text": "/P/"}, {"text": "/Q/"}]})")
        << "英 /P/  美 /Q/";
    QTest::newRow("the same twice") << QByteArray(
        R"({"phonetic": "/P/", "phonetics": [{"text": "/P/"}, {"text": "/P/"}]})")
                                    << "英 /P/";
    // A lone text equal to the British one appears under both labels, whereas the row above, with
    // that text given twice, yields the British part alone.
    QTest::newRow("a single text") << QByteArray(R"({"phonetic": "/P/", "phonetics": [{"text": "/P/"}]})")
                                   << "英 /P/  美 /P/";
    // Without a "phonetic" there is no British part, and then the line is empty even though a text
    // exists.
    QTest::newRow("no British, one American") << QByteArray(R"({"phonetics": [{"text": "/Q/"}]})") << "";
    // Blank texts do not count when the American one is picked: after dropping the first, /P/ and
    // /Q/ remain, as in the first row.
    QTest::newRow("empty texts skipped")
        << QByteArray(R"({"phonetic": "/P/", "phonetics": [{"text": ""}, {"text": "/P/"}, {"text": "/Q/"}]})")
        << "英 /P/  美 /Q/";
}

void TestWordCard::phonetic_lines()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, line);
    QCOMPARE(WordCard::phonetic_line(card_entry(json.constData())), line);
}

void TestWordCard::late_answer_for_earlier_word_dropped()
{
    GatedDictionary dict;
    dict.answers["apple"] = card_entry(R"({"word": "apple", "definition": "苹果"})");
    dict.answers["pear"] = card_entry(R"({"word": "pear", "definition": "梨"})");
    auto card = shown_card(dict.services(true));
    card->set_word("apple", "I like apple.", "v.mkv");
    // The word changes while the first lookup is still blocked, so two answers are now
    // outstanding.
    card->set_word("pear", "and pear", "v.mkv");
    // Both lookups are let go together and may finish in either order; the card has to end on
    // "pear" in both cases.
    dict.gate->release(2);
    QTRY_VERIFY(card->data.has_value());
    QTest::qWait(100); // the other answer has arrived too by now
    QCOMPARE(card->data->value("word"), QStringLiteral("pear"));
    QCOMPARE(card->definition_label->text(), QStringLiteral("梨"));
    QCOMPARE(stats::get_word_lookups_count(), 1); // only the shown answer counts
    // Markup in a service's answer is shown as text.
    dict.answers["x"] = card_entry(R"({"word": "x", "definition": "<b>bold</b>"})");
    // services() is called again because the first card's lookup holds a copy of the answers made
    // before "x" was added.
    auto other = shown_card(dict.services(false));
    other->set_word("x", "", "");
    QTRY_VERIFY(other->data.has_value());
    QCOMPARE(other->definition_label->textFormat(), Qt::PlainText);
}

void TestWordCard::letter_case_does_not_make_a_new_word()
{
    GatedDictionary dict;
    dict.answers["run"] = card_entry(R"({"word": "run", "definition": "跑"})");
    auto card = shown_card(dict.services(false));
    // The answer calls itself "run" while the card was given "Run". If the card compared the two
    // by exact case to detect late answers, it would drop this one and data would stay empty.
    card->set_word("Run", "Run!", "");
    QTRY_VERIFY(card->data.has_value());
    QCOMPARE(card->definition_label->text(), QStringLiteral("跑"));
}

void TestWordCard::chinese_tab_never_english_data()
{
    QTest::addColumn<QString>("engine");  // the translation engine's answer; empty: it fails
    QTest::addColumn<QString>("offline"); // the local dictionary's gloss; empty: none
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("mark"); // the small mark beside the tabs; empty: hidden
    // The rows give the order of preference for the Chinese tab: the engine's text, then the local
    // gloss with its mark, then a fixed notice. The English definition is present in each row and
    // must not be used.
    QTest::newRow("translation engine") << "快的"
                                        << "快速的"
                                        << "快的"
                                        << "";
    QTest::newRow("local dictionary's gloss") << ""
                                              << "adj. 快速的"
                                              << "adj. 快速的"
                                              << "离线释义";
    QTest::newRow("neither") << ""
                             << ""
                             << "暂无中文释义"
                             << "";
}

void TestWordCard::chinese_tab_never_english()
{
    QFETCH(QString, engine);
    QFETCH(QString, offline);
    QFETCH(QString, shown);
    QFETCH(QString, mark);
    WordCardServices s;
    s.lookup = [](const QString &) {
        return card_entry(
            R"({"word": "fast", "definition": "moving quickly", "definition_en": "moving quickly"})");
    };
    s.translate_word = [engine](const QString &) -> QString {
        // An empty column means failure, which the engine reports by throwing, not by returning an
        // empty text.
        if (engine.isEmpty())
            throw AppError(QStringLiteral("未配置翻译引擎"));
        return engine;
    };
    // The local entry carries only a translation, so whatever else the card shows must come from
    // the online answer.
    s.offline_if_ready = [offline](const QString &) -> std::optional<DictionaryEntry> {
        if (offline.isEmpty())
            return std::nullopt;
        DictionaryEntry e;
        e.set("translation", offline);
        return e;
    };
    auto card = shown_card(s);
    card->set_word("fast", "", "");
    QTRY_VERIFY(card->data.has_value());
    QCOMPARE(card->definition_label->text(), shown);
    // isVisibleTo asks whether the mark itself is hidden within the card, independent of whether
    // the card is on screen.
    QCOMPARE(card->offline_mark->isVisibleTo(card.get()), !mark.isEmpty());
    if (!mark.isEmpty())
        QCOMPARE(card->offline_mark->text(), mark);
    // The mark belongs to the Chinese gloss, so it goes away on the English tab, whose text came
    // from the online answer.
    card->select_tab("en");
    QCOMPARE(card->definition_label->text(), QStringLiteral("moving quickly"));
    QVERIFY(!card->offline_mark->isVisibleTo(card.get()));
    card->select_tab("example");
    QCOMPARE(card->definition_label->text(), QStringLiteral("暂无释义"));
    // What the card showed under 中文 is what the book keeps.
    card->save_word();
    // The notice 暂无中文释义 is display text only: in the "neither" row the stored translation is
    // empty.
    QCOMPARE(vocab::get_word("fast")->translation,
             shown == QStringLiteral("暂无中文释义") ? QString() : shown);
}

void TestWordCard::phonetics_never_broken_inside_a_transcription_data()
{
    QTest::addColumn<QString>("uk");
    QTest::addColumn<QString>("us");
    QTest::newRow("short") << "/ɡəʊ/"
                           << "/ɡoʊ/";
    QTest::newRow("prudently") << "/ˈpruːdəntli/"
                               << "/ˈprudəntli/";
    QTest::newRow("long word") << "/ˌɪntəˌnæʃənəlaɪˈzeɪʃən/"
                               << "/ˌɪntɚˌnæʃənələˈzeɪʃən/";
}

void TestWordCard::phonetics_never_broken_inside_a_transcription()
{
    QFETCH(QString, uk);
    QFETCH(QString, us);
    WordCardServices s;
    // %1 occurs twice and both places take the British text, so "phonetic" equals the first of the
    // two texts, the usual shape of an entry with two accents.
    const QString json =
        QStringLiteral(R"({"word": "w", "phonetic": "%1", "phonetics": [{"text": "%1"}, {"text": "%2"}],
                                           "definition": "d"})")
            .arg(uk, us);
    // The byte array from toUtf8() lives until the end of the full expression, so the pointer
    // stays valid while card_entry parses it.
    s.lookup = [json](const QString &) { return card_entry(json.toUtf8().constData()); };
    auto card = shown_card(s);
    card->set_word("w", "", "");
    QTRY_VERIFY(card->data.has_value());
    QLabel *label = card->phonetic_label;
    // Applies any style sheet to the label first; otherwise font() could give a font other than
    // the one drawn, and the measurements would be off.
    label->ensurePolished();
    // The lines as the label lays them out: each is whole accents, and fits.
    QStringList lines;
    // QTextLayout does not start a new line at '\n', so each paragraph is laid out separately.
    for (const QString &paragraph : label->text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        // With word wrap on, the layout may break inside a word if nothing else fits, which is the
        // very break this test looks for.
        option.setWrapMode(label->wordWrap() ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                             : QTextOption::ManualWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the next createLine, since the next line starts where
            // this one ends.
            line.setLineWidth(label->contentsRect().width());
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
    }
    const QStringList parts = {QStringLiteral("英 ") + uk, QStringLiteral("美 ") + us};
    // Two layouts pass: both accents on one line joined by two spaces, or exactly one accent per
    // line. A break inside a transcription gives other pieces and matches neither.
    QVERIFY2(lines == QStringList{parts.join(QStringLiteral("  "))} || lines == parts,
             qPrintable(lines.join('|')));
    for (const QString &line : lines)
        QVERIFY2(QFontMetrics(label->font()).horizontalAdvance(line) <= card->contentsRect().width() - 36,
                 qPrintable(line));
}

void TestWordCard::index_build_shows_progress_and_holds_no_online_answer()
{
    OfflineDictFixture fixture;
    dict_offline::set_location(fixture.sources(), fixture.index_path());
    // A first-start build, held at its start.
    QSemaphore started, go_on;
    std::thread builder([&] {
        // The progress callback runs on the builder thread. At 0 percent it reports that the build
        // has begun and then blocks, which keeps the index unfinished for as long as the test
        // needs.
        offline_index::ensure(fixture.sources(), fixture.index_path(), [&](int percent, const QString &) {
            if (percent == 0) {
                started.release();
                go_on.acquire();
            }
        });
    });
    // No card may be created before this point, or it could look up its word before the build is
    // under way.
    started.acquire();

    WordCardServices services = WordCardServices::real();
    // With no translation engine, a Chinese meaning can come only from the lookup's answer or the
    // local dictionary.
    services.translate_word = nullptr;
    services.lookup = [](const QString &) {
        return card_entry(R"({"word": "cat", "definition": "a pet", "definition_en": "a pet"})");
    };
    auto online = shown_card(services);
    online->set_word("cat", "", "");
    QTRY_VERIFY_WITH_TIMEOUT(online->data.has_value(), 3000); // not held by the build
    // The gloss for "cat" exists in the fixture but its index is not ready, so the card settles
    // for the notice instead of waiting.
    QCOMPARE(online->definition_label->text(), QStringLiteral("暂无中文释义"));

    // With the online lookup failing, the local dictionary is the only source left, so this card
    // has to wait and show the build's progress.
    services.lookup = [](const QString &) -> DictionaryEntry {
        throw AppError(QStringLiteral("网络不可用"));
    };
    auto waiting = shown_card(services);
    waiting->set_word("cat", "", "");
    QTRY_COMPARE(waiting->definition_label->text(), QStringLiteral("正在查询...\n离线词典首次准备中… 0%"));
    go_on.release();
    builder.join();
    // No second set_word: the waiting card picks up the entry by itself once the index is
    // complete.
    QTRY_COMPARE(waiting->definition_label->text(), QStringLiteral("n. 猫"));

    // Once built, an answer without Chinese takes the local gloss.
    services.lookup = [](const QString &) {
        return card_entry(R"({"word": "cat", "definition": "a pet", "definition_en": "a pet"})");
    };
    auto later = shown_card(services);
    later->set_word("cat", "", "");
    QTRY_VERIFY(later->data.has_value());
    // Placed ahead of the last comparisons because a failing QCOMPARE returns at once and would
    // leave later tests with the fixture's location.
    dict_offline::reset_location();
    QCOMPARE(later->definition_label->text(), QStringLiteral("n. 猫"));
    QCOMPARE(later->offline_mark->text(), QStringLiteral("离线释义"));
}

void TestWordCard::add_waits_for_answer_and_keeps_existing()
{
    GatedDictionary dict;
    dict.answers["apple"] = card_entry(
        R"({"word": "apple", "phonetic": "/ˈæp.əl/", "definition": "a fruit", "translation": "苹果"})");
    auto card = shown_card(dict.services(true));
    QSignalSpy added(card.get(), &WordCard::add_to_vocab);
    // Start and end of the subtitle line, stored with the word as sentence_start and sentence_end.
    // Both numbers are exact in binary, so the optionals further down can be compared for
    // equality.
    card->line_time = std::pair(61.5, 63.25);
    card->set_word("apple", "An apple a day.", "/films/a.mkv");
    card->btn_add->click(); // no answer yet: nothing happens
    QCOMPARE(vocab::count_words(), 0);
    dict.gate->release();
    QTRY_VERIFY(card->data.has_value());
    card->btn_add->click();
    QCOMPARE(added.size(), 1);
    QCOMPARE(card->btn_add->toolTip(), QStringLiteral("已添加"));
    QVERIFY(card->status_label->isVisible());
    QCOMPARE(card->status_label->text(), QStringLiteral("✓ 已添加到生词本"));
    QTRY_VERIFY_WITH_TIMEOUT(!card->status_label->isVisible(), 4000); // a short note
    const auto stored = vocab::get_word("apple");
    QVERIFY(stored);
    QCOMPARE(stored->source_sentence, QStringLiteral("An apple a day."));
    QCOMPARE(stored->source_video, QStringLiteral("/films/a.mkv"));
    QCOMPARE(stored->translation, QStringLiteral("苹果"));
    QCOMPARE(stored->sentence_start, std::optional(61.5));
    QCOMPARE(stored->sentence_end, std::optional(63.25));

    // "Apple" counts as the "apple" already in the book. Adding it must keep the first sentence
    // and emit no second add_to_vocab signal, though it starts a new lookup that needs its own
    // permit.
    card->set_word("Apple", "Another line.", "/films/b.mkv");
    dict.gate->release();
    QTRY_VERIFY(card->data.has_value());
    card->btn_add->click();
    QCOMPARE(card->btn_add->toolTip(), QStringLiteral("已在生词本"));
    QCOMPARE(card->status_label->text(), QStringLiteral("已在生词本中"));
    QCOMPARE(vocab::get_word("apple")->source_sentence, QStringLiteral("An apple a day."));
    QCOMPARE(added.size(), 1);
}

void TestWordCard::chinese_meaning_saved_as_translation()
{
    WordCardServices s;
    s.lookup = [](const QString &) {
        return card_entry(
            R"({"word": "tree", "definition": "n. 树", "definition_en": "", "translation": "树"})");
    };
    auto card = shown_card(s);
    card->set_word("tree", "", "");
    QTRY_VERIFY(card->data.has_value());
    card->save_word();
    // The definition here is Chinese and definition_en is empty, so nothing goes into the stored
    // definition; the meaning is kept as the translation alone.
    QCOMPARE(vocab::get_word("tree")->definition, QString());
    QCOMPARE(vocab::get_word("tree")->translation, QStringLiteral("树"));
}

void TestWordCard::copy_and_mastered()
{
    GatedDictionary dict;
    auto card = shown_card(dict.services(false));
    // The dictionary has no entry for this word and would answer with "?", so the text copied and
    // the word marked must be the one given to set_word.
    card->set_word("fleeting", "", "");
    card->btn_copy->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("fleeting"));
    QCOMPARE(card->btn_copy->toolTip(), QStringLiteral("已复制"));
    // The tip changes back by itself after a while, without another click.
    QTRY_COMPARE(card->btn_copy->toolTip(), QStringLiteral("复制"));
    card->btn_mastered->click();
    QVERIFY(!card->btn_mastered->isEnabled());
    QCOMPARE(vocab::get_word("fleeting")->proficiency, vocab::PROFICIENCY_MASTERED);
    card->set_word("fleeting", "", ""); // a mastered word opens with the button off
    QCOMPARE(card->btn_mastered->toolTip(), QStringLiteral("已掌握"));
}

void TestWordCard::gear_menu_keeps_priorities_opposite()
{
    GatedDictionary dict;
    auto card = shown_card(dict.services(false));
    card->set_word("fast", "", "");
    QCOMPARE(card->current_tab, QStringLiteral("zh"));
    bool was_open = false;
    // show_gear_menu returns only when the menu closes, so the steps inside the menu are scheduled
    // beforehand and run from the menu's own event loop.
    QTimer::singleShot(50, this, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        // Kept in a variable and verified outside, because a failing QVERIFY in the lambda would
        // return from the lambda only.
        was_open = card->menu_open();
        for (QAction *a : menu->actions())
            if (a->text() == QStringLiteral("优先显示英文"))
                a->trigger();
        // trigger() runs the action but does not close the menu; without this, show_gear_menu
        // would not return.
        menu->close();
    });
    card->show_gear_menu();
    QVERIFY(was_open);
    QVERIFY(!card->menu_open());
    // Read back from storage: switching English on must also have switched Chinese off, and the
    // open card moves to the English tab.
    const Settings s = load_settings();
    QCOMPARE(s["word_priority_english"], Settings(true));
    QCOMPARE(s["word_priority_chinese"], Settings(false));
    QCOMPARE(card->current_tab, QStringLiteral("en"));
}

void TestWordCard::offline_entry_when_online_source_fails_data()
{
    QTest::addColumn<int>("status");   // the online service's answer; 0: it never answers
    QTest::addColumn<bool>("refused"); // nothing listens at its address
    QTest::addColumn<bool>("throws");  // the lookup itself throws
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("marked");
    QTest::newRow("server error") << 500 << false << false << "n. 猫" << true;
    QTest::newRow("word unknown online (404)") << 404 << false << false << "n. 猫" << true;
    QTest::newRow("time-out") << 0 << false << false << "n. 猫" << true;
    QTest::newRow("connection refused") << 0 << true << false << "n. 猫" << true;
    QTest::newRow("lookup throws") << 0 << false << true << "n. 猫" << true;
    // The one row in which the online entry wins. It holds no Chinese, so the Chinese tab shows
    // the notice and no mark.
    QTest::newRow("online answer kept") << 200 << false << false << "暂无中文释义" << false;
}

void TestWordCard::offline_entry_when_online_source_fails()
{
    QFETCH(int, status);
    QFETCH(bool, refused);
    QFETCH(bool, throws);
    QFETCH(QString, shown);
    QFETCH(bool, marked);
    // A 404 is kept in the look-up cache: each row asks the service afresh.
    QFile::remove(dictionary::cache_path());
    dictionary::_reset_cache();
    // Declared before the server so that it is destroyed after it: the handler refers to the gate
    // and may be waiting on it.
    Gate gate;
    LoopbackServer server;
    server.http.Get(R"(/api/v2/entries/en/(.*))", [&](const httplib::Request &, httplib::Response &res) {
        // Holding the request open imitates a service that never answers; the card has to give up
        // by its own time limit.
        if (status == 0) {
            gate.wait();
            return;
        }
        res.status = status;
        // The same well-formed entry is sent with 500 and 404 as with 200, so only the status can
        // make the card turn to the local dictionary.
        res.set_content(R"([{"word": "cat", "meanings": [{"partOfSpeech": "noun",
                            "definitions": [{"definition": "online cat"}]}]}])",
                        "application/json");
    });
    server.start();
    EndpointOverrides endpoints;
    endpoints.set(QString::fromLatin1(dictionary::SERVICE_ID),
                  refused ? closed_base() : QString::fromStdString(server.url("")));
    FastServiceClock clock;
    OfflineDictFixture fixture;
    dict_offline::set_location(fixture.sources(), fixture.index_path());

    WordCardServices services = WordCardServices::real();
    services.translate_word = nullptr;
    // Replaces the lookup itself, so in this row the loopback server is not asked at all.
    if (throws)
        services.lookup = [](const QString &) -> DictionaryEntry { throw AppError(QStringLiteral("坏了")); };
    auto card = shown_card(services);
    card->set_word("cat", "The cat sat.", "");
    QTRY_VERIFY_WITH_TIMEOUT(card->data.has_value(), 10000);
    // Lets a held handler finish before the comparisons, any of which may return early and start
    // destroying the server.
    gate.release();
    dict_offline::reset_location();
    QCOMPARE(card->definition_label->text(), shown);
    QCOMPARE(card->offline_mark->isVisibleTo(card.get()), marked);
    // 离线词典 labels an entry taken whole from the local dictionary, unlike 离线释义, which labels a
    // local gloss added to an online answer. The hidden mark in the 200 row carries this text too.
    QCOMPARE(card->offline_mark->text(), QStringLiteral("离线词典"));
    // The mark's tip says why the online answer is not shown.
    QCOMPARE(card->offline_mark->toolTip().isEmpty(), !marked);
    // Confirms that the online entry really arrived, which the Chinese notice alone would not
    // prove.
    if (!marked) {
        card->select_tab("en");
        QCOMPARE(card->definition_label->text(), QStringLiteral("online cat"));
    }
}

QTEST_MAIN(TestWordCard)
#include "test_word_card.moc"
