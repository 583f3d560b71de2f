/*
 * Drives a real MainWindow in and out of fullscreen, with a fake player in place of the video
 * engine. Each test gets a fresh temporary home and window from init(), which cleanup() takes down
 * again. Pointer tests go through poll_at(), which places the cursor and runs one poll at once, so
 * the bar checks after it need no wait; what the window system or a timer delivers later is
 * awaited with the QTRY macros. Tests that need a length or a position write it into player_ and
 * let the window pick it up.
 */
#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QtTest>

// Video fullscreen with a scripted player: what it hides and puts back, the floating bars
// following the pointer, and the close sequence.
class TestFullscreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void panels_come_back_as_they_were();
    void window_state_comes_back_data();
    void window_state_comes_back();
    void keys_and_buttons_toggle();
    void bars_follow_the_pointer();
    void subtitle_band_over_the_picture_data();
    void subtitle_band_over_the_picture();
    void dragged_slider_keeps_bar_and_seeks_on_release();
    void open_top_menu_keeps_top_bar();
    void bar_shows_position_and_pause_state();
    void close_in_fullscreen_leaves_no_bar();

private:
    QRect screen_rect() const { return w_->screen()->geometry(); }
    // Calls the poll directly instead of waiting for the timer, so the very next line can check
    // the bars. The pointer really moves, so a poll run later by the timer sees the same position
    // and agrees with this one.
    void poll_at(const QPoint &p)
    {
        QCursor::setPos(p);
        w_->_fs_poll();
    }

    // Declared before the window: members are destroyed in reverse order, so the home outlives the
    // window even without cleanup().
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    // Filled in through the factory, which gets its address in init(). The tests use it to script
    // the player and never delete it.
    FakePlayer *player_ = nullptr;
};

void TestFullscreen::init()
{
    home_ = std::make_unique<TempHome>();
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    // Set only once the window is exposed, so that the size and place the tests later expect back
    // are not overridden by the first show.
    w_->setGeometry(60, 50, 1300, 700);
}

// The window goes first, so whatever it does while being torn down still finds its temporary home.
void TestFullscreen::cleanup()
{
    w_.reset();
    home_.reset();
}

void TestFullscreen::panels_come_back_as_they_were()
{
    // A mix on purpose: status bar and playlist shown, sidebar hidden. Leaving fullscreen by
    // simply showing everything would pass with all panels open, but fails here.
    w_->statusBar()->show();
    w_->playlist_panel->show();
    w_->ai_sidebar->hide();
    w_->toggle_fullscreen();
    QVERIFY(w_->isFullScreen());
    // isHidden() asks whether the widget itself was hidden, which !isVisible() would not prove, as
    // that also holds when only a parent is hidden.
    for (QWidget *area : {w_->title_bar, w_->control_panel, w_->playlist_panel, w_->ai_sidebar,
                          static_cast<QWidget *>(w_->statusBar())})
        QVERIFY(area->isHidden());
    // Nothing is left under the picture.
    QTRY_COMPARE(w_->video->mapTo(w_.get(), QPoint(0, 0)), QPoint(0, 0));
    // Together with the origin check above, this proves that the video covers the whole screen and
    // that no margin or leftover panel takes a strip of it.
    QTRY_COMPARE(w_->video->size(), screen_rect().size());
    QVERIFY(w_->video->isVisible());
    QVERIFY(w_->video->window() == w_.get()); // never moved to another window

    w_->toggle_fullscreen();
    QVERIFY(!w_->isFullScreen());
    QVERIFY(w_->playlist_panel->isVisible());
    // The sidebar was hidden before, so it has to stay hidden.
    QVERIFY(w_->ai_sidebar->isHidden());
    QVERIFY(w_->title_bar->isVisible());
    QVERIFY(w_->control_panel->isVisible());
    QVERIFY(w_->subtitle_label->isVisible());
    QVERIFY(!w_->_fs_bar->isVisible());
    QVERIFY(!w_->_fs_top_bar->isVisible());
    // A timer left running would go on polling and could raise a bar over the normal window.
    QVERIFY(!w_->_fs_poll_timer->isActive());
}

void TestFullscreen::window_state_comes_back_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("normal") << false;
    QTest::newRow("maximised") << true;
}

void TestFullscreen::window_state_comes_back()
{
    QFETCH(bool, maximised);
    // Taken before maximising, so the last check proves that the normal geometry survives both the
    // maximised and the fullscreen state.
    const QRect before = w_->geometry();
    if (maximised) {
        w_->showMaximized();
        QTRY_VERIFY(w_->isMaximized());
    }
    w_->toggle_fullscreen();
    // Waits, because a window system may apply a state change some time after the call returns.
    QTRY_COMPARE(w_->geometry(), screen_rect());
    w_->toggle_fullscreen();
    QTRY_COMPARE(w_->isMaximized(), maximised);
    QVERIFY(!w_->isFullScreen());
    // A maximised window has the screen's geometry, not its own, so it must go back to normal
    // before it can be compared with the start.
    if (maximised)
        w_->showNormal();
    QTRY_COMPARE(w_->geometry(), before);
}

void TestFullscreen::keys_and_buttons_toggle()
{
    QVERIFY(w_->btn_fullscreen_title->isEnabled());
    w_->btn_fullscreen_title->click();
    QVERIFY(w_->isFullScreen());
    QTest::keyClick(w_.get(), Qt::Key_Escape);
    QVERIFY(!w_->isFullScreen());
    QVERIFY(w_->title_bar->isVisible());
    QTest::keyClick(w_.get(), Qt::Key_F);
    QVERIFY(w_->isFullScreen());
    QTest::keyClick(w_.get(), Qt::Key_F);
    QVERIFY(!w_->isFullScreen());
    // Enters once more so that the exit button on the floating bar is tried as a way out as well.
    QTest::keyClick(w_.get(), Qt::Key_F);
    w_->_fs_exit_button->click();
    QVERIFY(!w_->isFullScreen());
    QVERIFY(w_->title_bar->isVisible());
}

void TestFullscreen::bars_follow_the_pointer()
{
    w_->toggle_fullscreen();
    QVERIFY(w_->_fs_poll_timer->isActive());
    QCOMPARE(w_->_fs_poll_timer->interval(), MainWindow::FS_POLL_INTERVAL);
    const QRect s = screen_rect();
    poll_at(s.center());
    QVERIFY(!w_->_fs_bar->isVisible());
    QVERIFY(!w_->_fs_top_bar->isVisible());

    // QRect::bottom() is the last row inside the rectangle, so bottom() + 1 is the edge. On a
    // screen with rows 0 to 799 and a trigger height of 10, this is row 790, the first of the ten
    // rows that call the bar up.
    poll_at(QPoint(s.center().x(), s.bottom() + 1 - MainWindow::FS_BAR_TRIGGER_HEIGHT));
    QVERIFY(w_->_fs_bar->isVisible());
    QVERIFY(!w_->_fs_top_bar->isVisible());
    QCOMPARE(w_->_fs_bar->geometry(), QRect(s.left(), s.bottom() + 1 - MainWindow::FS_BAR_HEIGHT, s.width(),
                                            MainWindow::FS_BAR_HEIGHT));
    // One row higher, 789 in the same example, is already outside the strip, and the bar goes away
    // at the next poll.
    poll_at(QPoint(s.center().x(), s.bottom() - MainWindow::FS_BAR_TRIGGER_HEIGHT));
    QVERIFY(!w_->_fs_bar->isVisible());

    // At the top the limit itself still counts: with a trigger height of 10 on a screen starting
    // at 0, row 10 shows the bar and row 11 hides it.
    poll_at(QPoint(10, s.top() + MainWindow::FS_TOP_TRIGGER_HEIGHT));
    QVERIFY(w_->_fs_top_bar->isVisible());
    QCOMPARE(w_->_fs_top_bar->geometry(), QRect(s.left(), s.top(), s.width(), MainWindow::FS_TOP_BAR_HEIGHT));
    poll_at(QPoint(10, s.top() + MainWindow::FS_TOP_TRIGGER_HEIGHT + 1));
    QVERIFY(!w_->_fs_top_bar->isVisible());

    // The timer does the polling by itself.
    QCursor::setPos(QPoint(s.center().x(), s.bottom() - 5));
    // No poll_at() here: only the running timer can have noticed the pointer.
    QTRY_VERIFY(w_->_fs_bar->isVisible());
    // The bars are windows of their own, so without these flags showing one could take the
    // keyboard away from the main window and its shortcuts.
    QVERIFY(w_->_fs_bar->testAttribute(Qt::WA_ShowWithoutActivating));
    QVERIFY(w_->_fs_bar->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QVERIFY(w_->_fs_bar->isWindow() && w_->_fs_top_bar->isWindow());
}

void TestFullscreen::subtitle_band_over_the_picture_data()
{
    QTest::addColumn<bool>("wanted");
    QTest::newRow("on (the default)") << true;
    QTest::newRow("switched off") << false;
}

void TestFullscreen::subtitle_band_over_the_picture()
{
    QFETCH(bool, wanted);
    // Written before entering fullscreen, and only for the row that switches it off; the other row
    // leaves the setting unwritten and so tests the default.
    if (!wanted)
        QVERIFY(update_settings([](Settings &s) { s["fullscreen_subtitles"] = false; }));
    w_->statusBar()->show();
    SubtitleLabel *band = w_->subtitle_label;
    w_->toggle_fullscreen();
    QTRY_COMPARE(w_->video->size(), screen_rect().size());
    const QRect s = screen_rect();
    // Read after entering fullscreen, because the band may have been moved into a window of its
    // own by then. The pointer is kept to check later that this window is hidden again.
    QWidget *holder = band->window();
    QVERIFY(!holder->isVisible() || holder == w_.get()); // no line yet: no band
    band->set_subtitle(QStringLiteral("Look at the sea"), QStringLiteral("看那片海"));
    if (!wanted) {
        QVERIFY(band->isHidden());
    } else {
        // Its own window over the bottom of the picture, the width of the screen.
        QVERIFY(band->isVisible());
        QVERIFY(holder != w_.get());
        QTRY_VERIFY(holder->isVisible());
        QVERIFY(holder->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QTRY_COMPARE(holder->geometry().bottom(), s.bottom());
        QCOMPARE(holder->geometry().width(), s.width());
        QVERIFY(holder->height() < s.height() / 3 + 1);
        // The text's height can be a fraction while the viewport's is whole, hence the one pixel
        // of slack.
        QVERIFY(band->document()->size().height() <= band->viewport()->height() + 1); // no line cut

        // Pointing at its words leaves the control bar down; the screen's edge calls it up,
        // the band then rests on it, and the bar stays while the pointer is on the band.
        poll_at(QPoint(s.center().x(), holder->geometry().top() + 10));
        QVERIFY(!w_->_fs_bar->isVisible());
        poll_at(QPoint(s.center().x(), s.bottom() - 5));
        QVERIFY(w_->_fs_bar->isVisible());
        // Rows are counted inclusively, so a band resting on the bar ends one row above the bar's
        // top: a bar starting at row 740 means a band ending at 739.
        QCOMPARE(holder->geometry().bottom(), w_->_fs_bar->geometry().top() - 1);
        // The band keeps a bar that is already up but does not call one up, as the earlier poll
        // over its words showed. Without this the bar would vanish while the pointer travels from
        // it to the words.
        poll_at(holder->geometry().center());
        QVERIFY(w_->_fs_bar->isVisible());
        poll_at(s.center());
        QVERIFY(!w_->_fs_bar->isVisible());
        QCOMPARE(holder->geometry().bottom(), s.bottom());

        // Words still answer the pointer.
        QSignalSpy hovered(band, &SubtitleLabel::word_hovered);
        QWidget *vp = band->viewport();
        QPoint on_word;
        // Searches the viewport in steps of 2 by 3 pixels until a link for the word is hit, so the
        // test does not depend on fonts or line breaks. The hit is moved 2 pixels right to lie
        // inside the word and not on its edge.
        for (int x = 0; x < vp->width() && on_word.isNull(); x += 2)
            for (int y = 0; y < vp->height() && on_word.isNull(); y += 3)
                if (SubtitleLabel::word_of_link(band->anchorAt(QPoint(x, y))) == QLatin1String("sea"))
                    on_word = QPoint(x + 2, y);
        QVERIFY(!on_word.isNull());
        // (Sent to the band's own window: the offscreen platform knows no stacking order.)
        QTest::mouseMove(holder->windowHandle(), vp->mapTo(holder, on_word));
        QTRY_COMPARE(hovered.size(), 1);

        // Switched off from the menu while in fullscreen: gone at once.
        QMenu menu;
        // Fills a menu of the test's own, so the entry can be read and triggered without opening
        // the real one.
        w_->_populate_video_menu(&menu);
        QAction *entry = nullptr;
        for (QAction *a : menu.actions())
            if (a->text() == QStringLiteral("全屏显示字幕"))
                entry = a;
        QVERIFY(entry && entry->isChecked());
        entry->trigger();
        // The entry has to save the setting and not just hide the band. The default passed here is
        // true, so a missing value would fail the check.
        QVERIFY(!setting_bool(load_settings(), "fullscreen_subtitles", true));
        QVERIFY(band->isHidden());
        QVERIFY(!holder->isVisible());
    }

    // Leaves with the band switched off: the setting counts only in fullscreen, so the band must
    // still return to its old place in the window and be visible.
    w_->toggle_fullscreen();
    QVERIFY(band->isVisible());
    QCOMPARE(band->window(), w_.get());
    QCOMPARE(band->parentWidget(), w_->content_panel);
    QCOMPARE(band->minimumHeight(), MainWindow::SUBTITLE_BAND_MIN_HEIGHT);
    // Between the picture and the controls, as before.
    QTRY_VERIFY(band->geometry().top() >= w_->video_container->geometry().bottom());
    QVERIFY(band->geometry().bottom() <= w_->control_panel->geometry().top());
    QVERIFY(w_->statusBar()->isVisible());
}

void TestFullscreen::dragged_slider_keeps_bar_and_seeks_on_release()
{
    w_->playback()->play_video(QStringLiteral("/videos/a.mp4"), QStringLiteral("a.mp4"));
    player_->length = 200000;
    // The length reaches the controller only when it next asks the player, and the drag below
    // needs it to turn a slider value into a time.
    QTRY_VERIFY(w_->playback()->duration() > 0);
    w_->toggle_fullscreen();
    const QRect s = screen_rect();
    poll_at(QPoint(s.center().x(), s.bottom() - 5));
    // The signals are emitted by hand, which gives an exact press, move and release without aiming
    // at the slider's handle.
    Q_EMIT w_->_fs_slider->sliderPressed();
    QVERIFY(w_->playback()->slider_dragging());
    poll_at(s.center());
    QVERIFY(w_->_fs_bar->isVisible());
    // The slider counts in thousandths of the length: 250 of 1000 on 200000 ms gives the seek to
    // 50000 ms checked below.
    w_->_fs_slider->setValue(250);
    Q_EMIT w_->_fs_slider->sliderReleased();
    QVERIFY(!w_->playback()->slider_dragging());
    QCOMPARE(player_->seeks.value(0), 50000);
    poll_at(s.center());
    QVERIFY(!w_->_fs_bar->isVisible());

    // Leaving in mid-drag forgets the drag.
    poll_at(QPoint(s.center().x(), s.bottom() - 5));
    Q_EMIT w_->_fs_slider->sliderPressed();
    w_->toggle_fullscreen();
    // Both the controller and the window keep a drag flag. Either one left set would make the next
    // round in fullscreen start as if the slider were still held.
    QVERIFY(!w_->playback()->slider_dragging() && !w_->_fs_bar_dragging);
}

void TestFullscreen::open_top_menu_keeps_top_bar()
{
    w_->toggle_fullscreen();
    const QRect s = screen_rect();
    poll_at(QPoint(10, s.top() + 5));
    QVERIFY(w_->_fs_top_bar->isVisible());
    // popup() returns at once, whereas exec() would block the test until the menu closed.
    w_->_fs_top_video_menu->popup(QPoint(10, s.top() + MainWindow::FS_TOP_BAR_HEIGHT));
    QTRY_VERIFY(w_->_fs_top_video_menu->isVisible());
    poll_at(s.center());
    QVERIFY(w_->_fs_top_bar->isVisible());
    w_->_fs_top_video_menu->close();
    poll_at(s.center());
    QVERIFY(!w_->_fs_top_bar->isVisible());
}

void TestFullscreen::bar_shows_position_and_pause_state()
{
    w_->playback()->play_video(QStringLiteral("/videos/a.mp4"), QStringLiteral("a.mp4"));
    player_->length = 120000;
    player_->time = 30000;
    w_->toggle_fullscreen();
    const QRect s = screen_rect();
    poll_at(QPoint(s.center().x(), s.bottom() - 5));
    // 30000 ms of 120000 ms reads as 00:30 of 02:00, and as a quarter of the slider's 1000 steps,
    // 250.
    QTRY_COMPARE(w_->_fs_time_label->text(), QStringLiteral("00:30 / 02:00"));
    QCOMPARE(w_->_fs_slider->value(), 250);
    QCOMPARE(w_->_fs_play_button->text(), QStringLiteral("⏸"));
    player_->playing = false;
    player_->time = 31000;
    QTRY_COMPARE(w_->_fs_play_button->text(), QStringLiteral("▶"));
    w_->_fs_play_button->click();
    // The click must reach the player exactly once. The fake only counts it, so its playing flag
    // stays as the test set it.
    QCOMPARE(player_->toggles, 1);
}

void TestFullscreen::close_in_fullscreen_leaves_no_bar()
{
    w_->toggle_fullscreen();
    const QRect s = screen_rect();
    poll_at(QPoint(s.center().x(), s.bottom() - 5));
    Q_EMIT w_->_fs_slider->sliderPressed(); // keeps the bottom bar up
    // The pointer can only be at one edge, so it takes the held slider to have both bars up when
    // the window closes.
    poll_at(QPoint(10, s.top() + 5));
    QVERIFY(w_->_fs_bar->isVisible() && w_->_fs_top_bar->isVisible());
    // A QPointer turns null when its object is deleted, which tells a bar that is gone from one
    // that is merely hidden.
    QPointer<QWidget> bottom = w_->_fs_bar, top = w_->_fs_top_bar;
    w_->close();
    QVERIFY(!bottom && !top);
    QVERIFY(!w_->_fs_bar && !w_->_fs_top_bar);
    // A bar, menu or band still visible here would outlive the main window on the screen; a
    // failure prints its object name.
    for (QWidget *tl : QApplication::topLevelWidgets())
        QVERIFY2(!tl->isVisible(), qPrintable(tl->objectName()));
}

QTEST_MAIN(TestFullscreen)
#include "test_fullscreen.moc"
