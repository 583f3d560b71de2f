/*
 * Drives the playlist panel through a real main window and checks the result in three places: the
 * panel's list, the status bar, and what the scripted player was told to open. Each test gets a
 * new home, file folder and window from init, and cleanup takes them down again after background
 * work has ended. Folders are opened through the playlist controller, while sorting, adding and
 * shuffling go straight to the panel. Duration sorts finish later on another thread, so those
 * tests wait for the probe before they read the order.
 */
#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "ui/controllers/playlist_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "ui/panels/playlist_panel.h"
#include "ui/player/vlc_widget.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSplitter>
#include <QStatusBar>
#include <QtTest>

// The playlist inside a main window whose player is scripted: folders, the tool bar, sorting
// (the duration sort probes real files with ffmpeg), going on at the end of a video, and the
// list coming back at the next start.
class TestPlaylistPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void folder_lists_videos_and_plays_first();
    void folder_failures_data();
    void folder_failures();
    void toggle_button_shows_and_hides();
    void panel_waits_for_the_layout();
    void tool_buttons_move_and_remove();
    void adding_skips_listed_files();
    void resort_keeps_playing_item_highlighted();
    void sort_menu_checks_and_sorts();
    void shuffle_and_filter_keep_places();
    void duration_sort_probes_unknown_files_data();
    void duration_sort_probes_unknown_files();
    void stale_probe_dropped_when_folder_changes();
    void next_video_at_the_end_data();
    void next_video_at_the_end();
    void list_restored_at_next_start_data();
    void list_restored_at_next_start();

private:
    QString make_folder(const QStringList &names);
    QString status() const { return w_->statusBar()->currentMessage(); }
    QStringList names() const;
    void click_item(int row);
    QPushButton *tool(const QString &tip) const;

    // Members are destroyed in reverse order, so the window goes before the files it lists, and
    // those before the home. cleanup keeps the same order.
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<QTemporaryDir> files_;
    std::unique_ptr<MainWindow> w_;
    // Set by the player factory while the window is built. Like panel_, it is only borrowed and is
    // replaced in each init.
    FakePlayer *player_ = nullptr;
    PlaylistPanel *panel_ = nullptr;
};

// Runs before each test and each data row. The home comes first so that it is in place when the
// window is constructed.
void TestPlaylistPanel::init()
{
    home_ = std::make_unique<TempHome>();
    files_ = std::make_unique<QTemporaryDir>();
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->show();
    // Item positions and splitter sizes are only meaningful once the window is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    panel_ = w_->playlist()->panel();
    QVERIFY(panel_);
    QCOMPARE(w_->playlist_panel, panel_);
}

void TestPlaylistPanel::cleanup()
{
    // A duration probe may still be running when a test ends, so it has to finish before the
    // window and the files are taken away.
    QVERIFY(wait_for_tracked(30000));
    w_.reset();
    files_.reset();
    home_.reset();
}

QString TestPlaylistPanel::make_folder(const QStringList &names)
{
    // The counter is static, so no two calls share a folder: a later call cannot add files to a
    // folder that is already listed.
    static int n = 0;
    const QString folder = files_->filePath(QStringLiteral("folder%1").arg(++n));
    QDir().mkpath(folder);
    for (const QString &name : names)
        write_fake_video(folder + QLatin1Char('/') + name);
    return folder;
}

QStringList TestPlaylistPanel::names() const
{
    QStringList out;
    // Reads the panel's path list and not the visible rows, so items hidden by the filter are
    // included.
    for (const QString &p : panel_->paths())
        out << QFileInfo(p).fileName();
    return out;
}

void TestPlaylistPanel::click_item(int row)
{
    QListWidget *list = panel_->list();
    // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
    // list itself. The row must exist and must not be hidden, or there is no place to click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// Finds a button by its exact tooltip and returns null if none matches, so changing a tooltip in
// the panel means changing it in these tests.
QPushButton *TestPlaylistPanel::tool(const QString &tip) const
{
    for (QPushButton *b : panel_->tool_buttons()) {
        if (b->toolTip() == tip)
            return b;
    }
    return nullptr;
}

void TestPlaylistPanel::folder_lists_videos_and_plays_first()
{
    const QString folder = make_folder({"b.MP4", "a.mkv", "c.txt", "d.wmv"});
    QVERIFY(!panel_->isVisible());
    w_->playlist()->open_folder_path(folder);
    // The default order is by file name, ignoring case, and c.txt is not a video. The first file
    // of that order is the one that plays, not the first one created.
    QCOMPARE(names(), (QStringList{"a.mkv", "b.MP4", "d.wmv"}));
    QCOMPARE(player_->opened, folder + "/a.mkv");
    QCOMPARE(w_->session()->video_path(), folder + "/a.mkv");
    QVERIFY(panel_->isVisible());
    QCOMPARE(panel_->list()->currentRow(), 0);
    QCOMPARE(panel_->list()->item(0)->toolTip(), folder + "/a.mkv");
    const int width = w_->left_splitter->sizes().first();
    // Opening a folder also shows the panel, which was hidden until then, and gives it a width
    // within its limits.
    QVERIFY2(width >= 240 && width <= 280, qPrintable(QString::number(width)));
    QVERIFY(w_->playlist()->open_folder_action()->isEnabled());
    QCOMPARE(w_->playlist()->open_folder_action()->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
}

void TestPlaylistPanel::folder_failures_data()
{
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("left"); // items listed afterwards
    QTest::newRow("no videos: the list is emptied") << true << "该文件夹中没有找到视频文件" << 0;
    QTest::newRow("unreadable: the list stays") << false << "读取文件夹失败：" << 2;
}

void TestPlaylistPanel::folder_failures()
{
    QFETCH(bool, readable);
    QFETCH(QString, message);
    QFETCH(int, left);
    w_->playlist()->open_folder_path(make_folder({"x.mp4", "y.mp4"}));
    // Taken after the first folder has started its first video; neither kind of failure may open
    // anything else.
    const QString played = player_->opened;
    const QString other = readable ? make_folder({"notes.txt"}) : files_->filePath(QStringLiteral("missing"));
    w_->playlist()->open_folder_path(other);
    // Only the start is compared, because the message for an unreadable folder goes on with the
    // reason.
    QVERIFY2(status().startsWith(message), qPrintable(status()));
    QCOMPARE(panel_->paths().size(), left);
    QCOMPARE(player_->opened, played);
}

void TestPlaylistPanel::toggle_button_shows_and_hides()
{
    QVERIFY(w_->btn_playlist_toggle->isEnabled());
    // Wide enough that the control bar's minimum leaves the panel its share.
    w_->resize(1600, 760);
    // The resize takes effect through the event loop, so the width has to be waited for. Toggling
    // earlier would size the panel from the old width.
    QTRY_VERIFY(w_->left_splitter->width() > 1000);
    QTest::mouseClick(w_->btn_playlist_toggle, Qt::LeftButton);
    QVERIFY(panel_->isVisible());
    // A quarter of the width, between the panel's minimum and 280 px; the control bar's own
    // minimum may take back a few pixels of the quarter.
    const QList<int> sizes = w_->left_splitter->sizes();
    QVERIFY2(sizes.first() >= 240 && sizes.first() <= 280, qPrintable(QString::number(sizes.first())));
    QTest::mouseClick(w_->btn_playlist_toggle, Qt::LeftButton);
    QVERIFY(!panel_->isVisible());
}

void TestPlaylistPanel::panel_waits_for_the_layout()
{
    FakePlayer *player = nullptr;
    MainWindow fresh(nullptr, fake_player_factory(&player));
    fresh.resize(1600, 760);                     // room for more than the panel's share once laid out
    QVERIFY(fresh.left_splitter->width() < 300); // not laid out yet
    // Shown while the splitter still has its provisional width, so the panel must put off choosing
    // its share until the window is laid out.
    fresh.playlist()->show_panel();
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    // Sized from the laid-out width (a quarter of more than 1000 px, at most 280), not from the
    // splitter's first guess, which would give the 240 px floor.
    QTRY_VERIFY(fresh.left_splitter->sizes().first() > 240);
    QVERIFY(fresh.left_splitter->sizes().first() <= 280);
}

void TestPlaylistPanel::tool_buttons_move_and_remove()
{
    const QString folder = make_folder({"1.mp4", "2.mp4", "3.mp4", "4.mp4"});
    w_->playlist()->open_folder_path(folder);
    QCOMPARE(panel_->tool_buttons().size(), 7);
    for (QPushButton *b : panel_->tool_buttons())
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);

    QTest::mouseClick(tool("上移选中项"), Qt::LeftButton); // the top item cannot go up
    QCOMPARE(names(), (QStringList{"1.mp4", "2.mp4", "3.mp4", "4.mp4"}));
    // Selects 3.mp4. The steps below depend on the selection following the moved item: to the top
    // gives 3 1 2 4, down gives 1 3 2 4, to the bottom gives 1 2 4 3, and the removal then takes
    // 3.mp4.
    panel_->list()->setCurrentRow(2);
    QTest::mouseClick(tool("置顶选中项"), Qt::LeftButton);
    QCOMPARE(names(), (QStringList{"3.mp4", "1.mp4", "2.mp4", "4.mp4"}));
    QCOMPARE(panel_->list()->currentRow(), 0);
    QTest::mouseClick(tool("下移选中项"), Qt::LeftButton);
    QCOMPARE(names(), (QStringList{"1.mp4", "3.mp4", "2.mp4", "4.mp4"}));
    QTest::mouseClick(tool("置底选中项"), Qt::LeftButton);
    QCOMPARE(names(), (QStringList{"1.mp4", "2.mp4", "4.mp4", "3.mp4"}));
    QTest::mouseClick(tool("下移选中项"), Qt::LeftButton); // already at the bottom
    QCOMPARE(names(), (QStringList{"1.mp4", "2.mp4", "4.mp4", "3.mp4"}));

    QTest::mouseClick(tool("从列表移除选中项（不删除文件）"), Qt::LeftButton);
    QCOMPARE(names(), (QStringList{"1.mp4", "2.mp4", "4.mp4"}));
    QCOMPARE(status(), QStringLiteral("已从列表移除（不删除文件）"));
    QVERIFY(QFile::exists(folder + "/3.mp4"));
    // Each row carries its full path as item data. Rows and path list must stay in step through
    // all moves and the removal, or a click would play another file than the one shown.
    for (int i = 0; i < panel_->list()->count(); ++i)
        QCOMPARE(panel_->list()->item(i)->data(Qt::UserRole).toString(), panel_->paths()[i]);
}

void TestPlaylistPanel::adding_skips_listed_files()
{
    const QString folder = make_folder({"a.mp4", "b.mp4"});
    const QString extra = make_folder({"c.mkv", "d.mkv"});
    panel_->add_paths({folder + "/a.mp4"});
    QVERIFY(panel_->isVisible());
    QCOMPARE(status(), QStringLiteral("已添加 1 个视频"));
    // Cleared first, so an empty status afterwards proves that adding a listed file writes no
    // message.
    w_->statusBar()->clearMessage();
    panel_->add_paths({folder + "/a.mp4"});
    QCOMPARE(status(), QString());
    panel_->search()->setText(QStringLiteral("mkv"));
    // Four paths are given and a.mp4 is already listed, so three are added. They go to the end in
    // the order given, d before c, without being sorted.
    panel_->add_paths({extra + "/d.mkv", folder + "/a.mp4", extra + "/c.mkv", folder + "/b.mp4"});
    QCOMPARE(names(), (QStringList{"a.mp4", "d.mkv", "c.mkv", "b.mp4"}));
    QCOMPARE(status(), QStringLiteral("已添加 3 个视频"));
    // The filter applies to what was just added too.
    QVERIFY(panel_->list()->item(0)->isHidden());
    QVERIFY(!panel_->list()->item(1)->isHidden());
    QVERIFY(panel_->list()->item(3)->isHidden());
    QVERIFY(player_->opened_all.isEmpty()); // adding plays nothing
}

void TestPlaylistPanel::resort_keeps_playing_item_highlighted()
{
    w_->playlist()->open_folder_path(make_folder({"a.mp4", "b.mp4", "c.mp4"}));
    // Clicking an item plays it, which makes b.mp4 both the current row and the current path
    // before the order is turned round.
    click_item(1);
    QCOMPARE(QFileInfo(player_->opened).fileName(), QStringLiteral("b.mp4"));
    panel_->set_sort(QStringLiteral("filename"), false);
    QCOMPARE(names(), (QStringList{"c.mp4", "b.mp4", "a.mp4"}));
    QCOMPARE(panel_->list()->currentItem()->text(), QStringLiteral("b.mp4"));
    QCOMPARE(QFileInfo(panel_->current_path()).fileName(), QStringLiteral("b.mp4"));
}

void TestPlaylistPanel::sort_menu_checks_and_sorts()
{
    w_->playlist()->open_folder_path(make_folder({"b.mp4", "a.mkv", "c.avi"}));
    // The menu has no parent, so the caller owns it and has to delete it.
    std::unique_ptr<QMenu> menu(panel_->make_sort_menu(nullptr));
    QStringList texts;
    QAction *descending = nullptr, *by_ext = nullptr;
    for (QAction *a : menu->actions()) {
        // Writes each entry as text, with "*" for a checked one and "-" for a separator, so one
        // comparison covers order, wording and check marks.
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? "*" : ""));
        if (a->text() == QStringLiteral("反序"))
            descending = a;
        if (a->text() == QStringLiteral("按扩展名"))
            by_ext = a;
    }
    QCOMPARE(texts, (QStringList{"正序*", "反序", "-", "按标题", "按文件名*", "按扩展名", "按大小", "按时长",
                                 "按日期", "按文件夹", "-", "乱序"}));
    descending->trigger();
    QCOMPARE(names(), (QStringList{"c.avi", "b.mp4", "a.mkv"}));
    by_ext->trigger(); // keeps the direction
    // By extension going down is mp4, mkv, avi. Going up would put c.avi first, so this also shows
    // that the direction chosen before was kept.
    QCOMPARE(names(), (QStringList{"b.mp4", "a.mkv", "c.avi"}));
    QCOMPARE(panel_->sort_key(), QStringLiteral("ext"));
    QVERIFY(!panel_->ascending());
    // The check marks are read from the panel when a menu is made, so a new one is needed to see
    // the change. Index 1 is the descending entry and index 5 the extension entry, counting the
    // separator at 2.
    std::unique_ptr<QMenu> again(panel_->make_sort_menu(nullptr));
    QVERIFY(again->actions()[1]->isChecked());
    QVERIFY(again->actions()[5]->isChecked());
}

void TestPlaylistPanel::shuffle_and_filter_keep_places()
{
    w_->playlist()->open_folder_path(make_folder({"one.mp4"}));
    w_->statusBar()->clearMessage();
    panel_->shuffle(); // one item: nothing, not even a message
    QCOMPARE(status(), QString());

    w_->playlist()->open_folder_path(make_folder({"A.MKV", "b.mp4", "c.mkv", "d.avi", "e.mp4", "f.mkv"}));
    const QStringList before = panel_->paths();
    panel_->search()->setText(QStringLiteral("  MKV "));
    QList<bool> hidden;
    for (int i = 0; i < panel_->list()->count(); ++i)
        hidden << panel_->list()->item(i)->isHidden();
    // The rows are A.MKV, b.mp4, c.mkv, d.avi, e.mp4 and f.mkv, so rows 0, 2 and 5 stay visible.
    // Hidden items keep their places in the path list.
    QCOMPARE(hidden, (QList<bool>{false, true, false, true, true, false}));
    QCOMPARE(panel_->paths(), before);

    // A fixed seed gives the same order on each run.
    panel_->rng.seed(7);
    panel_->shuffle();
    QCOMPARE(status(), QStringLiteral("已乱序排列"));
    QStringList after = panel_->paths();
    // Compared as sets, since only the order may change. The sort key also stays as it was: a
    // shuffle is a single act and not a sort mode.
    QCOMPARE(QSet<QString>(after.begin(), after.end()), QSet<QString>(before.begin(), before.end()));
    QCOMPARE(panel_->sort_key(), QStringLiteral("filename"));
    // The filter still holds for the new order.
    for (int i = 0; i < panel_->list()->count(); ++i)
        QCOMPARE(panel_->list()->item(i)->isHidden(),
                 !panel_->list()->item(i)->text().toLower().contains("mkv"));
}

void TestPlaylistPanel::duration_sort_probes_unknown_files_data()
{
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("order");
    // The lengths are 0.5 for half, 1 for one, 2.5 for cached and 3 for three. The broken file has
    // no readable length and counts as 0.
    QTest::newRow("up: the unreadable file first")
        << true << QStringList{"broken.mp4", "half.mp4", "one.mkv", "cached.mp4", "three.mkv"};
    QTest::newRow("down: the unreadable file last")
        << false << QStringList{"three.mkv", "cached.mp4", "one.mkv", "half.mp4", "broken.mp4"};
}

void TestPlaylistPanel::duration_sort_probes_unknown_files()
{
    QFETCH(bool, ascending);
    QFETCH(QStringList, order);
    const QString folder = make_folder({"half.mp4", "cached.mp4"});
    for (const auto &[name, seconds] : {std::pair{"one.mkv", "1"}, std::pair{"three.mkv", "3"}}) {
        QProcess ffmpeg;
        // Makes a small real video of the given length with ffmpeg's test source. The ffmpeg
        // program must be on the search path; if it cannot start, waitForFinished returns false
        // and the test fails here.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                      QStringLiteral("testsrc=duration=%1:size=32x32:rate=5").arg(seconds), "-y",
                      folder + "/" + name});
        QVERIFY(ffmpeg.waitForFinished(60000));
        QCOMPARE(ffmpeg.exitCode(), 0);
    }
    QFile broken(folder + "/broken.mp4");
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a video");
    // Closing writes the buffered text out, so the probe finds a file with content that is not a
    // video.
    broken.close();

    w_->playlist()->open_folder_path(folder);
    // Two files were read earlier; only the other three are asked about.
    panel_->durations.insert(folder + "/half.mp4", 0.5);
    panel_->durations.insert(folder + "/cached.mp4", 2.5);
    // Held by shared pointers that the probe copies, because the probe runs on another thread and
    // may still be in use when this function has returned early.
    auto asked = std::make_shared<QStringList>();
    auto lock = std::make_shared<QMutex>();
    const playlist::DurationProbe real = panel_->probe;
    panel_->probe = [=](const QString &path) {
        QMutexLocker hold(lock.get());
        *asked << QFileInfo(path).fileName();
        // Only the list needs the lock. Letting go before the real probe keeps the slow file read
        // outside it.
        hold.unlock();
        return real(path);
    };

    panel_->set_sort(QStringLiteral("duration"), ascending);
    // The sort returns at once while the files are still being read, and the status counts only
    // the 3 files without a known length.
    QVERIFY(panel_->probe_running());
    QCOMPARE(status(), QStringLiteral("正在读取 3 个视频的时长..."));
    QTRY_VERIFY_WITH_TIMEOUT(!panel_->probe_running(), 60000);
    QCOMPARE(names(), order);
    QCOMPARE(status(), QStringLiteral("时长读取完成"));
    QMutexLocker hold(lock.get());
    std::sort(asked->begin(), asked->end());
    QCOMPARE(*asked, (QStringList{"broken.mp4", "one.mkv", "three.mkv"}));
    QCOMPARE(panel_->durations.value(folder + "/three.mkv"), 3.0);
    // The lock must be released before the next sort: its probe takes the same lock, and waiting
    // for that probe while holding it would never end.
    hold.unlock();

    // The unreadable file is asked about again at the next duration sort, the others are not.
    asked->clear();
    panel_->set_sort(QStringLiteral("duration"), ascending);
    QTRY_VERIFY_WITH_TIMEOUT(!panel_->probe_running(), 60000);
    QCOMPARE(*asked, QStringList{"broken.mp4"});
}

void TestPlaylistPanel::stale_probe_dropped_when_folder_changes()
{
    const QString first = make_folder({"a1.mp4", "a2.mp4"});
    const QString second = make_folder({"b1.mp4", "b2.mp4", "b3.mp4"});
    // Starts with no permits, so the first acquire blocks until the gate is released.
    auto gate = std::make_shared<QSemaphore>();
    // The first folder's probe waits for the gate; the thread must never outlive the test.
    auto open_gate = qScopeGuard([gate] { gate->release(100); });
    auto asked = std::make_shared<QStringList>();
    // Captures the shared pointers by value, so the blocked thread keeps both objects alive by
    // itself.
    panel_->probe = [gate, asked](const QString &path) -> std::optional<double> {
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QLatin1Char('a'))) {
            *asked << name; // only the first folder's probe thread writes here
            gate->acquire();
            return 10.0;
        }
        // An order no folder listing gives by itself.
        return name == QLatin1String("b1.mp4") ? 5.0 : name == QLatin1String("b2.mp4") ? 9.0 : 1.0;
    };

    w_->playlist()->open_folder_path(first);
    panel_->set_sort(QStringLiteral("duration"), true);
    QVERIFY(panel_->probe_running());
    // The first folder's probe is still pending at this point, so its results belong to a list
    // that is no longer shown.
    w_->playlist()->open_folder_path(second);
    // The new folder's sort does not wait for the old folder's probe.
    panel_->set_sort(QStringLiteral("duration"), true);
    QVERIFY(panel_->probe_running());
    // The lengths 1, 5 and 9 give b3, b1, b2, while listing by name gives b1, b2, b3. The gate is
    // still shut here, so this order can only come from a probe that did not wait for the first
    // one.
    QTRY_COMPARE_WITH_TIMEOUT(names(), (QStringList{"b3.mp4", "b1.mp4", "b2.mp4"}), 10000);

    // The guard covers the early returns of failed checks above, where cleanup would otherwise
    // wait on a blocked thread. From here the gate is opened by hand.
    open_gate.dismiss();
    gate->release(100);
    // After this wait the old probe has ended, so its results have had their chance to arrive and
    // the list it wrote can be read from this thread.
    QVERIFY(wait_for_tracked(10000));
    QVERIFY(!panel_->durations.contains(first + "/a1.mp4"));
    QVERIFY(!panel_->durations.contains(first + "/a2.mp4"));
    // The old folder's probe stopped: a2 was never read (a1 only if it had begun already).
    QVERIFY(!asked->contains(QStringLiteral("a2.mp4")));
    QCOMPARE(names(), (QStringList{"b3.mp4", "b1.mp4", "b2.mp4"}));
    QVERIFY(!panel_->probe_running());
}

void TestPlaylistPanel::next_video_at_the_end_data()
{
    QTest::addColumn<bool>("autoplay");
    QTest::addColumn<int>("start"); // row played before the end; -1: a video from elsewhere
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("next"); // empty: nothing new starts
    QTest::newRow("the following item") << true << 0 << ""
                                        << "b.mkv";
    // The search "mp4" hides b.mkv, so the item after a.mp4 that may play is c.mp4.
    QTest::newRow("hidden items are skipped") << true << 0 << "mp4"
                                              << "c.mp4";
    QTest::newRow("setting off") << false << 0 << ""
                                 << "";
    QTest::newRow("last item") << true << 2 << ""
                               << "";
    QTest::newRow("a video not in the list") << true << -1 << ""
                                             << "";
}

void TestPlaylistPanel::next_video_at_the_end()
{
    QFETCH(bool, autoplay);
    QFETCH(int, start);
    QFETCH(QString, search);
    QFETCH(QString, next);
    // Written before the folder is opened, so the choice is in force when the video ends.
    update_settings([&](Settings &s) { s["playlist_autoplay_next"] = autoplay; });
    const QString folder = make_folder({"a.mp4", "b.mkv", "c.mp4"});
    w_->playlist()->open_folder_path(folder);
    // Opening the folder already plays row 0, so only a later row needs a click. The click comes
    // before the search text is set, while the item is still visible.
    if (start > 0)
        click_item(start);
    if (start < 0)
        w_->open_path(make_folder({"other.mp4"}) + "/other.mp4");
    panel_->search()->setText(search);
    // Counted after the preparation, so only what the end of the video causes is measured.
    const qsizetype opened = player_->opened_all.size();

    player_->ended = true;
    // Polling by hand lets the player's state be noticed at a known moment.
    w_->video->core().poll();
    w_->video->core().poll(); // still at the end: reported once
    if (next.isEmpty()) {
        QCOMPARE(player_->opened_all.size(), opened);
        return;
    }
    // Exactly one more file is opened although the end was polled twice; a second report would
    // skip a video.
    QCOMPARE(player_->opened_all.size(), opened + 1);
    QCOMPARE(player_->opened, folder + "/" + next);
    QCOMPARE(panel_->list()->currentItem()->text(), next);
    QCOMPARE(panel_->current_path(), folder + "/" + next);
}

void TestPlaylistPanel::list_restored_at_next_start_data()
{
    QTest::addColumn<bool>("file_given");
    QTest::newRow("plain start: the list comes back") << false;
    QTest::newRow("a file to open: the last session stays away") << true;
}

void TestPlaylistPanel::list_restored_at_next_start()
{
    QFETCH(bool, file_given);
    const QString folder = make_folder({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    w_->playlist()->open_folder_path(folder);
    // All sizes are equal and the sort is stable, so a, b, c, d stays and only the key and
    // direction change. Both are checked after the restart.
    panel_->set_sort(QStringLiteral("size"), false); // all empty: the order stays
    panel_->list()->setCurrentRow(3);
    panel_->move_selected(playlist::Move::Top);
    QCOMPARE(names(), (QStringList{"d.mp4", "a.mp4", "b.mp4", "c.mp4"}));
    // The list is now d, a, b, c, so row 2 is b.mp4.
    click_item(2);
    player_->playing = false;
    player_->time = 42000;
    w_->close();
    // The first window must be closed and gone before the second is built. panel_ pointed into it,
    // so the rest of the test uses the new window's panel and player; the reset in cleanup then
    // does nothing.
    w_.reset();
    QVERIFY(QFile::remove(folder + "/a.mp4")); // gone since: left out

    FakePlayer *player = nullptr;
    const QString asked = make_folder({"asked.mp4"}) + "/asked.mp4";
    // The third argument is a file to open at the start. If it is given, that file alone is played
    // and the stored list is not brought back.
    MainWindow again(nullptr, fake_player_factory(&player), file_given ? asked : QString());
    PlaylistPanel *panel = again.playlist()->panel();
    if (file_given) {
        QCOMPARE(panel->paths(), QStringList());
        QCOMPARE(player->opened_all, QStringList{asked});
        return;
    }
    // The order made by hand survives: d, a, b, c without the removed a.mp4. Sorting again by name
    // would have put d last.
    QCOMPARE(panel->paths(), (QStringList{folder + "/d.mp4", folder + "/b.mp4", folder + "/c.mp4"}));
    QCOMPARE(panel->folder(), folder);
    QCOMPARE(panel->current_path(), folder + "/b.mp4");
    QCOMPARE(panel->list()->currentItem()->text(), QStringLiteral("b.mp4"));
    QCOMPARE(panel->sort_key(), QStringLiteral("size"));
    QVERIFY(!panel->ascending());
    QCOMPARE(player->opened_all, QStringList{folder + "/b.mp4"});
    // The player counts in milliseconds and the seek in seconds, so 42000 comes back as 42.0.
    QCOMPARE(again.playback()->pending_seek(), 42.0);
    // And it goes on from there.
    player->ended = true;
    again.video->core().poll();
    QCOMPARE(player->opened, folder + "/c.mp4");
}

// Starts a full GUI application, which the widgets and mouse clicks need.
QTEST_MAIN(TestPlaylistPanel)
#include "test_playlist_panel.moc"
