/*
 * Shows a MainWindow with a fake player and one long subtitle line, moves the pointer onto its
 * words, and checks the card's position, visibility and effect on keyboard focus. The window
 * manager and settings are prepared once, while window, subtitle and card are rebuilt for each
 * test. hover() is the shared step: it finds a word through the subtitle's link anchors, moves the
 * pointer there and waits until the card shows that word with its data. Look-ups are answered in
 * process by answer(), so no dictionary service is involved.
 */
#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "ui/subtitles/subtitle_label.h"
#include "ui/widgets/icon_button.h"
#include "ui/word_card/word_card.h"

#include <QClipboard>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QtTest>

// The word card in real X11 windows under a real window manager (openbox, started by the test
// when it is installed and no other one runs): where it opens, that it waits for the pointer,
// and that clicking it leaves the keyboard with the main window. The pointer is the X server's
// own (warped and clicked), so the window manager sees what a learner does.
// With CORVANE_SCREENSHOT_DIR set, the card beside its word is saved there.

namespace {

DictionaryEntry answer(const QString &word)
{
    DictionaryEntry e;
    e.set("word", word);
    // Each word its own entry, so the saved picture shows a card that belongs to its word.
    if (word == QLatin1String("tonight")) {
        e.set("phonetic", QStringLiteral("/təˈnaɪt/"));
        e.set("definition", QStringLiteral("adv. during the evening or night of today\nn. this evening"));
        e.set("translation", QStringLiteral("adv. 在今晚\nn. 今晚"));
    } else {
        e.set("phonetic", QStringLiteral("/əbˈdʒek.tɪv/"));
        e.set("definition",
              QStringLiteral("n. something that you plan to achieve\nadj. not influenced by feelings"));
        e.set("translation", QStringLiteral("n. 目标；宗旨\nadj. 客观的；真实的"));
    }
    // Supplies the English tab with the same text as the general definition.
    e.set("definition_en", e.value("definition"));
    return e;
}

// The keys that reach widgets of one window (a shortcut's key is offered to them first).
struct KeyWatch : QObject {
    QWidget *window = nullptr;
    QList<int> keys;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *w = qobject_cast<QWidget *>(o);
        // One press can be recorded several times, as an override and as a press and for more than
        // one widget, so tests ask whether a key is contained, not how often.
        if ((e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) && w
            && w->window() == window)
            keys << static_cast<QKeyEvent *>(e)->key();
        // False passes the event on, so watching does not change which widget handles the key.
        return false;
    }
};

// True only if the program ended within five seconds with exit code 0; one that cannot be started
// counts as failed.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

} // namespace

class TestWordCardXvfb : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void opens_beside_the_word_off_the_line();
    void stays_open_on_the_way_to_it();
    void click_leaves_the_keyboard_with_the_main_window();

private:
    QPoint point_on(const QString &word) const;
    void hover(const QString &word);
    QRect screen() const { return window_->screen()->availableGeometry(); }

    // One home serves the whole run, so a word saved by one test is still there in the next.
    // Declared before window_, it is also destroyed after it.
    TempHome home_;
    QProcess wm_;
    bool wm_running_ = false;
    std::unique_ptr<MainWindow> window_;
    // Not owned here: the card is a child of the main window and is deleted with it.
    WordCard *card_ = nullptr;
    FakePlayer *player_ = nullptr;
};

void TestWordCardXvfb::initTestCase()
{
    // A skip in initTestCase skips the test functions as well, so none of them runs on a platform
    // without X windows.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the test command runs one)");
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (!openbox.isEmpty()) {
        wm_.start(openbox, {QStringLiteral("--sm-disable")});
        wm_.waitForStarted(5000);
    }
    // A window manager announces itself on the root window.
    QProcess probe;
    // Polls up to 50 times with 100 ms pauses, as the manager needs time to take over the display.
    // If none appears the tests still run, except the keyboard one, which skips itself.
    for (int i = 0; i < 50 && !wm_running_; ++i) {
        probe.start(QStringLiteral("xprop"),
                    {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        probe.waitForFinished(3000);
        wm_running_ = probe.readAllStandardOutput().contains("window id");
        if (!wm_running_)
            QTest::qWait(100);
    }
    Settings s = load_settings();
    // Saved before init() builds a window, so that hovering a word does not start playing its
    // sound.
    s["word_auto_pronounce"] = false;
    save_settings(s);
}

void TestWordCardXvfb::cleanupTestCase()
{
    if (wm_.state() != QProcess::NotRunning) {
        wm_.terminate();
        wm_.waitForFinished(3000);
    }
}

void TestWordCardXvfb::init()
{
    window_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    window_->setGeometry(screen().left() + 40, screen().top() + 20, 1280, 760);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    // With the timer stopped, the subtitle changes only when the test calls update_subtitle, and
    // stays put while the pointer moves.
    window_->_timer.stop();
    window_->session()->set_en_cues(
        {SubtitleCue{0, 0.0, 10.0,
                     QStringLiteral("Objective minds keep the objective in view, and every "
                                    "learner watching tonight reaches the objective"),
                     QStringLiteral("客观的人会记住目标")}});
    // The time must fall inside the cue, which runs from 0 to 10 seconds, or there would be no
    // words to hover; in milliseconds, 1000 is one second in.
    player_->time = 1000;
    window_->update_subtitle();
    WordCardServices services;
    services.lookup = [](const QString &w) { return answer(w); };
    card_ = new WordCard(window_.get(), services);
    window_->set_word_card(card_);
    QCursor::setPos(window_->geometry().center() - QPoint(0, 200)); // on the video, far from words
}

void TestWordCardXvfb::cleanup()
{
    window_.reset();
    // Deleting the window has already deleted the card, so the pointer is only cleared.
    card_ = nullptr;
}

// Scans the subtitle on a 3-pixel grid, row by row, and returns the first hit in global
// coordinates, moved 4 pixels inward from the word's edge. Of several equal words it finds the
// first in reading order, ignoring case; if there is none it returns a null point.
QPoint TestWordCardXvfb::point_on(const QString &word) const
{
    SubtitleLabel *band = window_->subtitle_label;
    for (int y = 0; y < band->viewport()->height(); y += 3)
        for (int x = 0; x < band->viewport()->width(); x += 3)
            if (SubtitleLabel::word_of_link(band->anchorAt(QPoint(x, y))).compare(word, Qt::CaseInsensitive)
                == 0)
                return band->viewport()->mapToGlobal(QPoint(x + 4, y + 4));
    return {};
}

void TestWordCardXvfb::hover(const QString &word)
{
    const QPoint at = point_on(word);
    QVERIFY2(!at.isNull(), qPrintable(word));
    QCursor::setPos(at);
    // Visibility alone is not enough: a card still open for the previous word would pass before it
    // has changed.
    QTRY_VERIFY_WITH_TIMEOUT(card_->isVisible() && card_->word.compare(word, Qt::CaseInsensitive) == 0, 3000);
    QTRY_VERIFY(card_->data.has_value());
    QTest::qWait(300); // the window manager has placed, mapped and configured it by now
}

void TestWordCardXvfb::opens_beside_the_word_off_the_line()
{
    // "objective" recurs between the other words, so the card must find its way back from
    // different positions.
    const QStringList words = {"objective", "minds", "objective", "tonight",
                               "objective", "every", "objective", "learner"};
    for (const QString &word : words) {
        hover(word);
        const QRect card = card_->frameGeometry();
        const QRect at_word = window_->subtitle_label->word_rect_at(point_on(word));
        const QRect line = window_->subtitle_label->text_rect();
        const QString where = QStringLiteral("%1: card %2,%3 %4x%5, word %6,%7")
                                  .arg(word)
                                  .arg(card.x())
                                  .arg(card.y())
                                  .arg(card.width())
                                  .arg(card.height())
                                  .arg(at_word.x())
                                  .arg(at_word.y());
        QVERIFY2(screen().contains(card), qPrintable(where));
        QVERIFY2(!card.intersects(line), qPrintable(where));
        // The card is centred on the word to within 2 pixels, unless it touches the left or right
        // edge of the screen, where centring would push it outside.
        QVERIFY2(qAbs(card.center().x() - at_word.center().x()) <= 2 || card.left() == screen().left()
                     || card.right() == screen().right(),
                 qPrintable(where));
        // The card sits above the line with a small gap: for a line top of 700, a card bottom from
        // 688 to 699 passes.
        QVERIFY2(card.bottom() < line.top() && line.top() - card.bottom() <= 12, qPrintable(where));
        if (word == QLatin1String("tonight")) {
            const QString dir = qEnvironmentVariable("CORVANE_SCREENSHOT_DIR");
            if (!dir.isEmpty()) {
                // The union keeps the card in the picture even where it reaches beyond the main
                // window.
                const QRect r = window_->frameGeometry().united(card);
                QGuiApplication::primaryScreen()
                    ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
                    .save(dir + QStringLiteral("/word-card-beside-word.png"));
            }
        }
        QCursor::setPos(window_->geometry().center() - QPoint(0, 200));
        // Waiting for the card to close makes each word start from a hidden card, so the next
        // position is a fresh placement.
        QTRY_VERIFY2(!card_->isVisible(), qPrintable(word));
    }
}

void TestWordCardXvfb::stays_open_on_the_way_to_it()
{
    hover(QStringLiteral("minds"));
    const QPoint from = QCursor::pos();
    const QPoint to = card_->frameGeometry().center();
    // A learner's unhurried move: well over the card's close poll on the way.
    for (int step = 1; step <= 12; ++step) {
        // Multiplying before dividing makes step 12 land exactly on the card's centre; step 3 is a
        // quarter of the way. The whole move takes at least 720 ms.
        QCursor::setPos(from + (to - from) * step / 12);
        QTest::qWait(60);
        QVERIFY2(card_->isVisible(), qPrintable(QString::number(step)));
    }
    QTest::qWait(400);
    QVERIFY(card_->isVisible());
    // This point is meant to lie off both the word and the card, so nothing keeps the card open
    // any longer.
    QCursor::setPos(window_->geometry().center() - QPoint(400, 250));
    QTRY_VERIFY(!card_->isVisible());
}

void TestWordCardXvfb::click_leaves_the_keyboard_with_the_main_window()
{
    if (!wm_running_)
        QSKIP("no window manager on this display");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    window_->activateWindow();
    QTRY_VERIFY(window_->isActiveWindow());
    KeyWatch keys;
    keys.window = window_.get();
    qApp->installEventFilter(&keys);
    // btn_mastered has to stay last, because the status text checked after the loop is the one its
    // click leaves.
    const QList<QPushButton *> buttons = {card_->btn_copy, card_->tab_en, card_->btn_speaker, card_->btn_add,
                                          card_->btn_mastered};
    for (QPushButton *button : buttons) {
        hover(QStringLiteral("objective"));
        const QPoint at = button->mapToGlobal(button->rect().center());
        // The click goes through the X server, so the window manager can react to it; one sent by
        // QTest would reach the widget directly and could not show a change of focus.
        QVERIFY(run(QStringLiteral("xdotool"),
                    {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("click"), QStringLiteral("1")}));
        QTest::qWait(400);
        QVERIFY2(window_->isActiveWindow(), qPrintable(button->toolTip()));
        // Drops earlier keys, so the check below can be met only by the press sent after this
        // click.
        keys.keys.clear();
        QVERIFY(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Right")}));
        QTRY_VERIFY2(keys.keys.contains(Qt::Key_Right), qPrintable(button->toolTip()));
    }
    // Capitalised because point_on finds the first match, the word that opens the sentence.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Objective")); // the clicks landed
    QCOMPARE(card_->status_label->text(), QStringLiteral("✓ 已标记为已掌握"));
    qApp->removeEventFilter(&keys);
}

// Written out instead of using QTEST_MAIN because the platform must be chosen before QApplication
// is constructed. It picks xcb only when a display exists and no platform was set; a choice made
// outside is kept.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestWordCardXvfb t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_word_card_xvfb.moc"
