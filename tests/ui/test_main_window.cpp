/*
 * Drives a real MainWindow, with a fake player behind it, through playback controls, frameless
 * move and resize, settings, session restore and files. Tests act through the controllers or
 * through synthetic mouse, key and drop events, then check the widgets, the fake player's record
 * and what was stored. Each test gets a temporary home, which must exist before the window because
 * settings are read while the window is being built. A few tests build a second window after
 * writing settings, to see them take effect at start.
 */
#include "fakes/fake_player.h"
#include "fakes/offline_dict_fixture.h"
#include "fakes/temp_home.h"
#include "learning/dictionary/dict_offline.h"
#include "storage/recent_files.h"
#include "storage/settings.h"
#include "storage/stats_store.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"
#include "utils/runtime_log.h"

#include <QComboBox>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <sys/inotify.h>
#include <unistd.h>

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void layout_and_titles();
    void mute_remembers_volume_data();
    void mute_remembers_volume();
    void speed_steps_stop_at_the_ends();
    void restored_position_sought_once();
    void new_video_forgets_old_duration();
    void click_on_progress_bar_seeks_there();
    void watch_time_only_while_playing();
    void subtitle_tick_only_while_playing();
    void title_bar_press_near_top_resizes_not_drags();
    void press_at_left_inside_title_bar_does_nothing();
    void drag_threshold_loses_no_distance();
    void click_on_title_bar_goes_through();
    void corner_resize_stops_at_minimum();
    void double_click_maximises_and_restores();
    void always_on_top_from_settings();
    void left_key_seeks_back();
    void dropped_file_plays();
    void close_deletes_runtime_log();
    void file_to_open_replaces_the_last_session_data();
    void file_to_open_replaces_the_last_session();
    void bilingual_subtitle_beside_video_read_once();
    void offline_index_built_in_background_at_start();

private:
    void play_fake(const QString &name = QStringLiteral("clip.mp4"));
    QPoint title_point(int x, int y) const { return QPoint(x, y); }

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    FakePlayer *player_ = nullptr;
};

// The fixed geometry gives the resize and press tests known numbers. At 1300 by 760 the window
// stands only 20 pixels wider than its minimum and 120 taller.
void TestMainWindow::init()
{
    home_ = std::make_unique<TempHome>();
    player_ = nullptr;
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    w_->setGeometry(100, 100, 1300, 760);
    QVERIFY(player_); // created when the surface was first shown
}

// The window goes while its home still exists, so anything it reads or writes on the way out stays
// inside the temporary one.
void TestMainWindow::cleanup()
{
    w_.reset();
    home_.reset();
}

// No file is made at this path; the tests using it look only at the player's and the controllers'
// state.
void TestMainWindow::play_fake(const QString &name)
{
    QTemporaryDir dir;
    w_->playback()->play_video(QStringLiteral("/videos/") + name, name);
}

// Pins the state of a window in which nothing has been opened or changed yet.
void TestMainWindow::layout_and_titles()
{
    QCOMPARE(w_->windowTitle(), QStringLiteral("澄屿英语 V1.63"));
    QVERIFY(w_->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(w_->minimumSize(), QSize(1280, 640));
    QCOMPARE(w_->title_menubar->actions().size(), 5);
    QCOMPARE(w_->playback()->open_action()->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    QCOMPARE(w_->playback()->time_label()->text(), QStringLiteral("00:00 / 00:00"));
    QCOMPARE(w_->playback()->speed_combo()->currentText(), QStringLiteral("1.0x"));
    QCOMPARE(w_->playback()->volume_slider()->value(), 80);
    // With this policy a click on a control button leaves the keyboard focus where it was, so keys
    // do not start going to the button.
    for (QPushButton *b : w_->control_panel->findChildren<QPushButton *>())
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
}

// Unmuting never returns below 10, so a volume of 5 comes back as 10, while 60 is above that floor
// and unchanged.
void TestMainWindow::mute_remembers_volume_data()
{
    QTest::addColumn<int>("volume");
    QTest::addColumn<int>("restored");
    QTest::newRow("quiet comes back at 10") << 5 << 10;
    QTest::newRow("normal comes back as it was") << 60 << 60;
}

void TestMainWindow::mute_remembers_volume()
{
    QFETCH(int, volume);
    QFETCH(int, restored);
    w_->playback()->volume_slider()->setValue(volume);
    QCOMPARE(player_->volume, volume);
    w_->playback()->toggle_mute();
    // The slider goes to 0 along with the player, so the earlier volume has to be remembered
    // elsewhere to be restored.
    QCOMPARE(w_->playback()->volume_slider()->value(), 0);
    QCOMPARE(player_->volume, 0);
    QVERIFY(w_->playback()->volume_button()->property("is_muted").toBool());
    w_->playback()->toggle_mute();
    QCOMPARE(w_->playback()->volume_slider()->value(), restored);
    QVERIFY(!w_->playback()->volume_button()->property("is_muted").toBool());
}

// Stepping past either end of the list keeps the entry, with no wrap from 2.0x round to 0.6x or
// back.
void TestMainWindow::speed_steps_stop_at_the_ends()
{
    w_->playback()->speed_combo()->setCurrentText(QStringLiteral("2.0x"));
    QCOMPARE(player_->speed, 2.0f);
    w_->playback()->speed_up();
    QCOMPARE(w_->playback()->speed_combo()->currentText(), QStringLiteral("2.0x"));
    w_->playback()->speed_combo()->setCurrentText(QStringLiteral("0.6x"));
    w_->playback()->speed_down();
    QCOMPARE(w_->playback()->speed_combo()->currentText(), QStringLiteral("0.6x"));
    QCOMPARE(player_->speed, 0.6f);
    // The lowest entry still steps up normally: from 0.6 the next one is 0.8.
    w_->playback()->speed_up();
    QCOMPARE(player_->speed, 0.8f);
}

void TestMainWindow::restored_position_sought_once()
{
    play_fake();
    w_->playback()->set_pending_seek(125.5);
    // A length of 0 means not known yet, so the seek stays pending.
    w_->playback()->on_duration_changed(0.0);
    QVERIFY(player_->seeks.isEmpty());
    w_->playback()->on_duration_changed(600.0);
    w_->playback()->on_duration_changed(600.0);
    QCOMPARE(player_->seeks, QList<int64_t>{125500});
    QCOMPARE(w_->playback()->pending_seek(), 0.0);
}

void TestMainWindow::new_video_forgets_old_duration()
{
    play_fake(QStringLiteral("a.mp4"));
    w_->playback()->on_duration_changed(600.0);
    w_->playback()->on_position_changed(300.0);
    // The slider counts in thousandths of the length: 300 of 600 seconds is 500.
    QCOMPARE(w_->playback()->slider()->value(), 500);
    play_fake(QStringLiteral("b.mp4"));
    QCOMPARE(w_->playback()->duration(), 0.0);
    // Starts from a known value so that a wrong move would show: with the old length of 600,
    // position 30 would put the slider at 50.
    w_->playback()->slider()->setValue(0);
    w_->playback()->on_position_changed(30.0);
    QCOMPARE(w_->playback()->slider()->value(), 0); // no length yet: the old one must not move the slider
    QCOMPARE(w_->playback()->time_label()->text(), QStringLiteral("00:30 / 00:00"));
}

void TestMainWindow::click_on_progress_bar_seeks_there()
{
    play_fake();
    w_->playback()->on_duration_changed(600.0);
    QSlider *bar = w_->playback()->slider();
    // Near its top: the window's bottom edge, a few pixels below, resizes the window.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, 2));
    QCOMPARE(player_->seeks.size(), 1);
    // Three quarters of 600 seconds is 450000 ms. The 10-second margin allows for the pixel
    // rounding and the slider handle's width.
    QVERIFY2(std::abs(player_->seeks.last() - 450000) < 10000,
             qPrintable(QString::number(player_->seeks.last())));
    // Press and release both happened, so the bar must no longer count as being dragged.
    QVERIFY(!w_->playback()->slider_dragging());
}

// Each watch tick adds 5 seconds, and only with a video that is playing. The first two calls must
// therefore leave the total at 0.
void TestMainWindow::watch_time_only_while_playing()
{
    w_->playback()->on_watch_tick(); // no video
    play_fake();
    player_->playing = false;
    w_->playback()->on_watch_tick(); // paused
    QCOMPARE(stats::get_total_watch_seconds(), 0);
    player_->playing = true;
    w_->playback()->on_watch_tick();
    QCOMPARE(stats::get_total_watch_seconds(), 5);
    QCOMPARE(stats::get_unique_videos_count(), 1);
}

void TestMainWindow::subtitle_tick_only_while_playing()
{
    QVERIFY(!w_->_timer.isActive()); // nothing open: nothing wakes ten times a second
    play_fake();
    w_->playback()->on_paused_changed(false);
    QVERIFY(w_->_timer.isActive());
    w_->playback()->on_paused_changed(true);
    QVERIFY(!w_->_timer.isActive());
    // Paused, a seek still brings up the line of the new place.
    w_->_replace_en_cues({SubtitleCue{0, 0.0, 2.0, QStringLiteral("first"), {}},
                          SubtitleCue{1, 2.0, 4.0, QStringLiteral("second"), {}}});
    // 3000 ms lies in the second cue, from 2.0 to 4.0. The timer is off, so the position report
    // alone has to update the label.
    player_->time = 3000;
    w_->playback()->on_position_changed(3.0);
    QCOMPARE(w_->subtitle_label->english(), QStringLiteral("second"));
}

// A height of 5 falls in the strip along the window's top edge, where resizing takes precedence
// over dragging. The drag test presses the same bar at 20 and gets a drag.
void TestMainWindow::title_bar_press_near_top_resizes_not_drags()
{
    QTest::mousePress(w_->title_bar, Qt::LeftButton, {}, QPoint(700, 5));
    QCOMPARE(w_->_resize_edge, QStringLiteral("t"));
    QVERIFY(!w_->_is_dragging);
    QTest::mouseRelease(w_->title_bar, Qt::LeftButton, {}, QPoint(700, 5));
    QVERIFY(w_->_resize_edge.isEmpty());
}

// The point is within the window's left edge strip but on the menu bar inside the title bar, where
// a press must start neither a resize nor a drag.
void TestMainWindow::press_at_left_inside_title_bar_does_nothing()
{
    QTest::mousePress(w_->title_menubar, Qt::LeftButton, {}, QPoint(5, 15));
    QVERIFY(w_->_resize_edge.isEmpty());
    QVERIFY(!w_->_is_dragging);
    QTest::mouseRelease(w_->title_menubar, Qt::LeftButton, {}, QPoint(5, 15));
    // The press may have opened a menu. A popup left open would take the mouse input of whatever
    // follows.
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
}

// The threshold adds both directions: (4, 2) makes 6 and is still a click, (5, 3) makes 8 and is a
// drag.
void TestMainWindow::drag_threshold_loses_no_distance()
{
    const QPoint start = w_->pos();
    const QPoint press(700, 20);
    QTest::mousePress(w_->title_bar, Qt::LeftButton, {}, press);
    QVERIFY(w_->_is_dragging);
    QTest::mouseMove(w_->title_bar, press + QPoint(4, 2)); // 6: still a click
    QCOMPARE(w_->pos(), start);
    QTest::mouseMove(w_->title_bar, press + QPoint(5, 3)); // past 6: marks the drag only
    QCOMPARE(w_->pos(), start);
    QTest::mouseMove(w_->title_bar, press + QPoint(40, 25));
    // Counted from the point where the threshold was passed, the window would have moved only (35,
    // 22). The check retries because a window system may apply moves late.
    QTRY_COMPARE(w_->pos(), start + QPoint(40, 25)); // the whole movement since the press
    QTest::mouseRelease(w_->title_bar, Qt::LeftButton, {}, press + QPoint(40, 25));
    QVERIFY(!w_->_is_dragging);
}

void TestMainWindow::click_on_title_bar_goes_through()
{
    QTest::mousePress(w_->title_bar, Qt::LeftButton, {}, QPoint(700, 20));
    // The release is built by hand and given straight to the filter, because the filter's return
    // value is what matters: false lets Qt deliver the event to the title bar as usual.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(700, 20),
                        w_->title_bar->mapToGlobal(QPointF(700, 20)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // The cast is there because QObject declares eventFilter public.
    QVERIFY(!static_cast<QObject *>(w_.get())->eventFilter(w_->title_bar,
                                                           &release)); // not consumed: the click goes on
}

// Dragging the bottom right corner changes both sizes at once. The first move takes 1300 by 760
// down to 1290 by 700.
void TestMainWindow::corner_resize_stops_at_minimum()
{
    QWidget *central = w_->centralWidget();
    // Two pixels inside the corner, so the press lies in both edge strips and gives "br".
    const QPoint corner(central->width() - 2, central->height() - 2);
    QTest::mousePress(central, Qt::LeftButton, {}, corner);
    QCOMPARE(w_->_resize_edge, QStringLiteral("br"));
    QTest::mouseMove(central, corner - QPoint(10, 60));
    QTRY_COMPARE(w_->size(), QSize(1290, 700));
    QTest::mouseMove(central, corner - QPoint(200, 60)); // would be 1100 wide: not applied
    // Gives a wrong resize time to arrive; an immediate check could pass before it did.
    QTest::qWait(20);
    QCOMPARE(w_->size(), QSize(1290, 700));
    QTest::mouseRelease(central, Qt::LeftButton, {}, corner - QPoint(200, 60));
}

// Both ways of leaving the normal size are covered, and the button's symbol has to follow the
// window's state each time.
void TestMainWindow::double_click_maximises_and_restores()
{
    QTest::mouseDClick(w_->title_bar, Qt::LeftButton, {}, QPoint(700, 20));
    QTRY_VERIFY(w_->isMaximized());
    QCOMPARE(w_->btn_maximize->text(), QStringLiteral("❐"));
    // An edge press on a maximised window restores it before resizing.
    QTest::mousePress(w_->centralWidget(), Qt::LeftButton, {}, QPoint(2, 300));
    QTRY_VERIFY(!w_->isMaximized());
    QCOMPARE(w_->btn_maximize->text(), QStringLiteral("□"));
    QTest::mouseRelease(w_->centralWidget(), Qt::LeftButton, {}, QPoint(2, 300));
}

// The setting is saved before the second window is built, since it is read during construction.
// Toggling the pin must change both the window flag and the stored value.
void TestMainWindow::always_on_top_from_settings()
{
    QVERIFY(!w_->btn_pin->isChecked());
    Settings s = load_settings();
    s["always_on_top"] = true;
    save_settings(s);
    MainWindow other(nullptr, fake_player_factory(&player_));
    QVERIFY(other.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(other.btn_pin->isChecked());
    other._toggle_pin();
    QVERIFY(!other.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(load_settings()["always_on_top"], Settings(false));
}

void TestMainWindow::left_key_seeks_back()
{
    // Left belongs to "previous sentence" by default; once rebound, the window's own
    // five-second step gets it.
    Settings s = load_settings();
    // Moving the sentence shortcut to P frees the Left key. The running window learns of it only
    // through the reload below.
    s["shortcuts"] = Settings{{"prev_sentence", "P"}};
    save_settings(s);
    w_->_reload_shortcuts();
    play_fake();
    player_->time = 30000;
    QTest::keyClick(w_.get(), Qt::Key_Left);
    QCOMPARE(player_->seeks.size(), 1);
    // Five seconds back from 30000 ms is 25000.
    QVERIFY(qAbs(player_->seeks.first() - 25000) < 200);
}

// A drop is sent as the pair of events Qt would deliver. Accepting the enter event is checked
// separately, because a real drop only follows an accepted enter.
void TestMainWindow::dropped_file_plays()
{
    QTemporaryDir dir;
    // A name outside ASCII, so the way from URL back to local path is tested as well.
    const QString path = write_fake_video(dir.path() + QStringLiteral("/第一集.mkv"));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w_.get(), &drop);
    QCOMPARE(player_->opened, path);
    QCOMPARE(w_->session()->video_path(), path);
    // Opening by drop also enters the file in the recent list, like any other opening.
    QCOMPARE(load_recent_videos(), QStringList{path});
}

// Closing the window has to stop the player, end the counting of watch time and remove the log,
// although the window object itself lives on until cleanup.
void TestMainWindow::close_deletes_runtime_log()
{
    const QString log = setup_runtime_log();
    play_fake();
    QVERIFY(player_->playing);
    w_->close();
    // Taken into a variable so that the standard streams are back before QVERIFY can report a
    // failure through them.
    const bool gone = !QFile::exists(log) && !get_runtime_log_path();
    restore_standard_streams();
    QVERIFY(gone);
    QVERIFY(!player_->playing);
    QVERIFY(!w_->playback()->counting_watch_time());
}

void TestMainWindow::file_to_open_replaces_the_last_session_data()
{
    QTest::addColumn<bool>("file_given");
    QTest::newRow("nothing given: the last session comes back") << false;
    QTest::newRow("a file given: nothing of the last session") << true;
}

// Both rows store the same last session; they differ only in whether the second window is given a
// file. With one, the old video, its position and its subtitle must all stay out.
void TestMainWindow::file_to_open_replaces_the_last_session()
{
    QFETCH(bool, file_given);
    QTemporaryDir dir;
    const auto touch = [&](const QString &name) { return write_fake_video(dir.filePath(name)); };
    const QString last = touch(QStringLiteral("last.mp4"));
    const QString asked = touch(QStringLiteral("asked.mkv"));
    const QString last_sub = dir.filePath(QStringLiteral("last.en.srt"));
    QVERIFY(QFile::copy(QStringLiteral(CORVANE_TEST_DATA "/subtitles/bilingual.srt"), last_sub));
    Settings s = load_settings();
    s["last_video_path"] = last.toStdString();
    s["last_video_position"] = 42.0;
    s["last_en_subtitle_path"] = last_sub.toStdString();
    // Saved before the window below is built, as the session is restored during construction.
    save_settings(s);

    FakePlayer *player = nullptr;
    MainWindow other(nullptr, fake_player_factory(&player), file_given ? asked : QString());
    QVERIFY(player);
    const QString expected = file_given ? asked : last;
    // The complete list of openings: the last session's video must not be opened first and then
    // replaced.
    QCOMPARE(player->opened_all, QStringList{expected});
    QCOMPARE(other.session()->video_path(), expected);
    // The stored 42 seconds belong to the old video and must not be applied to another file.
    QCOMPARE(other.playback()->pending_seek(), file_given ? 0.0 : 42.0);
    QCOMPARE(load_recent_subtitles().contains(last_sub), !file_given);
    QCOMPARE(other.session()->en_subtitle_path(), file_given ? QString() : last_sub);
    // The given video is written down once the event loop runs, after the window has shown.
    QCOMPARE(load_recent_videos(), QStringList());
    QCOMPARE(stats::get_unique_videos_count(), 0);
    // Runs the write that was put off. The row without a file stays empty here, so restoring a
    // session adds nothing to the recent videos or the statistics.
    QCoreApplication::processEvents();
    QCOMPARE(load_recent_videos(), file_given ? QStringList{asked} : QStringList());
    QCOMPARE(stats::get_unique_videos_count(), file_given ? 1 : 0);
}

// One file holds both languages, so it serves as the English and the Chinese subtitle at once, yet
// it must be read from disk a single time.
void TestMainWindow::bilingual_subtitle_beside_video_read_once()
{
    QTemporaryDir dir;
    const QString video = dir.filePath(QStringLiteral("film.mkv"));
    // Same base name as the video, which is how it gets found without being opened by hand.
    const QString sub = dir.filePath(QStringLiteral("film.srt"));
    QFile(video).open(QIODevice::WriteOnly);
    QVERIFY(QFile::copy(QStringLiteral(CORVANE_TEST_DATA "/subtitles/bilingual.srt"), sub));

    // The kernel tells every opening of the file; the program needs no hook for counting.
    // Closings are watched too: inotify merges an event into an identical unread one before
    // it, and a close between two opens keeps them apart.
    const int watcher = inotify_init1(IN_NONBLOCK);
    QVERIFY(watcher >= 0);
    // The watch is added after the copy above, so the openings made by copying are not counted.
    QVERIFY(inotify_add_watch(watcher, QFile::encodeName(sub).constData(), IN_OPEN | IN_CLOSE) >= 0);
    w_->playback()->play_video(video, QStringLiteral("film.mkv"));
    int opens = 0;
    // The bytes are read as inotify_event structures, so the buffer needs that type's alignment.
    alignas(inotify_event) char buffer[4096];
    // The descriptor does not block: once the queued events are used up, read() returns −1 and the
    // loop ends. One read can return several events.
    for (ssize_t n; (n = read(watcher, buffer, sizeof buffer)) > 0;) {
        // Events vary in size: a fixed header followed by len bytes of name, so the step to the
        // next one has to add both.
        for (char *p = buffer; p < buffer + n;
             p += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(p)->len)
            opens += (reinterpret_cast<inotify_event *>(p)->mask & IN_OPEN) != 0;
    }
    close(watcher);

    QCOMPARE(opens, 1);
    QCOMPARE(w_->session()->en_subtitle_path(), sub);
    QCOMPARE(w_->session()->zh_subtitle_path(), sub);
    QVERIFY(!w_->session()->en_cues().isEmpty());
    QCOMPARE(w_->session()->en_cues().first().text,
             QStringLiteral("Let's watch the sunrise at the beach tomorrow morning."));
    // The translation arrives with the English cue, which shows that the single reading was split
    // into its two languages.
    QCOMPARE(w_->session()->en_cues().first().translation, QStringLiteral("我们明天早上去海边看日出吧。"));
}

void TestMainWindow::offline_index_built_in_background_at_start()
{
    // The default online source: the index is still built, for the card's fallback and glosses.
    OfflineDictFixture fixture;
    // The location is shared by the whole process, hence the reset at the end of the test.
    dict_offline::set_location(fixture.sources(), fixture.index_path());
    // Makes sure that the index found later was built by this window and not there before.
    QVERIFY(!offline_index::ready(fixture.sources(), fixture.index_path()));
    // Removes the start-up delay, which has to be set before the preparation that uses it.
    w_->_offline_prebuild_delay_ms = 0;
    w_->_prepare_offline_dictionary();
    // The build runs in the background, so the test polls for up to ten seconds instead of
    // checking once.
    QTRY_VERIFY_WITH_TIMEOUT(offline_index::ready(fixture.sources(), fixture.index_path()), 10000);
    dict_offline::reset_location();
}

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
