/*
 * Builds the main window around a fake player, fills a menu through _populate_video_menu and
 * triggers entries found by their titles, then reads the effect back from the player, the session,
 * the settings or the status bar. Ticks, enabled states and titles belong to the moment a menu is
 * built, so the tests build a new one after a change. init and cleanup run around each data row,
 * giving it a home and window of its own. A fake extractor and a recording function take the place
 * of the network and the browser.
 */
#include "fakes/fake_extractor.h"
#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "learning/subtitle_search.h"
#include "player/core/link_resolver.h"
#include "storage/recent_files.h"
#include "storage/settings.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "ui/player/vlc_widget.h"
#include "utils/paths.h"
#include "utils/worker.h"

#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QtTest>

using PlainJson = nlohmann::json;

namespace {

// The entry at a path of titles ("播放速度/1.5x"), or nothing.
QAction *entry(QMenu *menu, const QString &path)
{
    // Goes down one submenu per piece: for "播放速度/1.5x" the first piece finds the submenu and the
    // second, being the last, returns its action. A missing title, or a piece before the last that
    // has no submenu, gives null. If two entries share a title, the later one wins. A title that
    // itself contains a slash cannot be reached this way.
    const QStringList parts = path.split(QLatin1Char('/'));
    QMenu *at = menu;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QAction *found = nullptr;
        for (QAction *a : at->actions())
            if (a->text() == parts[i])
                found = a;
        if (!found || i == parts.size() - 1)
            return found;
        at = found->menu();
        if (!at)
            return nullptr;
    }
    return nullptr;
}

// Keeps the menu's order, so comparing two of these lists also compares how the entries are
// arranged.
QStringList titles(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

} // namespace

// The video menu as the learner uses it, against a scripted player: every entry acts on the
// player or the window, and the menu shows the state of the moment.
class TestVideoMenu : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void entries_act_on_the_player_data();
    void entries_act_on_the_player();
    void tracks_listed_only_when_present();
    void sync_title_and_reset_follow_the_offset();
    void sync_offset_forgotten_with_a_new_video();
    void quality_check_follows_stored_value_data();
    void quality_check_follows_stored_value();
    void quality_reresolves_the_playing_network_video();
    void recent_menus_absent_when_empty_and_play_when_chosen();
    void clean_name_data();
    void clean_name();
    void site_search_opens_web_addresses_only();
    void same_menu_in_title_bar_picture_and_top_bar();
    void pictures_folder_data();
    void pictures_folder();
    void screenshot_names_the_file();
    void mask_entries_follow_the_mask();

private:
    std::unique_ptr<QMenu> built();

    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    FakePlayer *player_ = nullptr;
};

void TestVideoMenu::init()
{
    home_ = std::make_unique<TempHome>();
    // Cleared so that the check below proves the factory ran for this window, rather than seeing a
    // pointer left by the previous test.
    player_ = nullptr;
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    QVERIFY(player_);
}

void TestVideoMenu::cleanup()
{
    // Background work must be finished before the window it may report to is destroyed.
    QVERIFY(wait_for_tracked(5000));
    w_.reset();
    home_.reset();
}

// The caller owns the menu. In entry(built().get(), ...)->trigger() the temporary lives until the
// end of the full expression, which is long enough for the trigger; a test that keeps a QAction
// pointer for later must keep the menu in a variable as well.
std::unique_ptr<QMenu> TestVideoMenu::built()
{
    auto menu = std::make_unique<QMenu>();
    w_->_populate_video_menu(menu.get());
    return menu;
}

void TestVideoMenu::entries_act_on_the_player_data()
{
    // The columns after the path give the player's expected state after the trigger. A speed of 1,
    // a scale of -1 and the aspect "unset" are what a row expects for values that its entry leaves
    // alone.
    QTest::addColumn<QString>("path");
    QTest::addColumn<float>("speed");
    QTest::addColumn<float>("scale");
    QTest::addColumn<QByteArray>("aspect");
    QTest::newRow("speed") << "播放速度/1.5x" << 1.5f << -1.f << QByteArray("unset");
    QTest::newRow("scale") << "缩放/0.5x" << 1.f << 0.5f << QByteArray("unset");
    // The entry asks for 0.15 but the player must receive 0.25, the smallest scale passed on.
    QTest::newRow("scale below the floor") << "缩放/0.15x" << 1.f << 0.25f << QByteArray("unset");
    QTest::newRow("fit") << "缩放/自适应窗口" << 1.f << 0.f << QByteArray("");
    QTest::newRow("aspect") << "画面比例/16:9" << 1.f << -1.f << QByteArray("16:9");
}

void TestVideoMenu::entries_act_on_the_player()
{
    QFETCH(QString, path);
    auto menu = built();
    QAction *a = entry(menu.get(), path);
    QVERIFY2(a, qPrintable(path));
    QFETCH(float, speed);
    QFETCH(float, scale);
    QFETCH(QByteArray, aspect);
    a->trigger();
    QCOMPARE(player_->speed, speed);
    // The speed box has to follow the menu: 1.5 is formatted as "1.5x", and rows that leave the
    // speed alone expect "1.0x".
    QCOMPARE(w_->playback()->speed_combo()->currentText(), QString::number(speed, 'f', 1) + "x");
    QCOMPARE(player_->scale, scale);
    QCOMPARE(player_->aspect, aspect);
}

void TestVideoMenu::tracks_listed_only_when_present()
{
    QVERIFY(!entry(built().get(), "字幕轨道"));
    QVERIFY(!entry(built().get(), "音频轨道"));
    // Track names are translated where they are recognised: "Disable" becomes 关闭 and "Track 1 -
    // [English]" becomes "音轨 1 - 英语", while "Commentary" stays as it is. The track with id -1 is
    // the one ticked before any choice.
    player_->subs = {{-1, "Disable"}, {3, "English"}, {4, "中文"}};
    player_->audios = {{1, "Track 1 - [English]"}, {2, "Commentary"}};
    auto menu = built();
    QVERIFY(entry(menu.get(), "字幕轨道/关闭")->isChecked());
    QVERIFY(entry(menu.get(), "字幕轨道/英语"));
    QVERIFY(entry(menu.get(), "音频轨道/音轨 1 - 英语"));
    entry(menu.get(), "字幕轨道/中文")->trigger();
    entry(menu.get(), "音频轨道/Commentary")->trigger();
    // The player gets the track's id, not its place in the list: 中文 is third but has id 4.
    QCOMPARE(player_->chosen_subtitle, 4);
    QCOMPARE(player_->chosen_audio, 2);
    auto again = built();
    QVERIFY(entry(again.get(), "字幕轨道/中文")->isChecked());
    QVERIFY(!entry(again.get(), "字幕轨道/关闭")->isChecked());
    QVERIFY(entry(again.get(), "音频轨道/Commentary")->isChecked());
}

void TestVideoMenu::sync_title_and_reset_follow_the_offset()
{
    QVERIFY(entry(built().get(), "字幕同步"));
    QVERIFY(!entry(built().get(), "字幕同步/复位")->isEnabled());
    // Showing subtitles earlier counts as positive. From 0 this gives 0.5, and 5 seconds later
    // gives 0.5 - 5 = -4.5. The submenu's title carries the offset, so the path changes after each
    // step and goes back to the plain title at 0.
    entry(built().get(), "字幕同步/字幕提前 0.5 秒")->trigger();
    QVERIFY(entry(built().get(), "字幕同步（提前 0.5 秒）/复位")->isEnabled());
    entry(built().get(), "字幕同步（提前 0.5 秒）/字幕滞后 5 秒")->trigger();
    QCOMPARE(w_->session()->subtitle_offset(), -4.5);
    entry(built().get(), "字幕同步（滞后 4.5 秒）/复位")->trigger();
    QCOMPARE(w_->session()->subtitle_offset(), 0.0);
    QVERIFY(entry(built().get(), "字幕同步"));
}

void TestVideoMenu::sync_offset_forgotten_with_a_new_video()
{
    w_->playback()->play_video(QStringLiteral("/videos/a.mp4"), QStringLiteral("a.mp4"));
    entry(built().get(), "字幕同步/字幕提前 5 秒")->trigger();
    QCOMPARE(w_->session()->subtitle_offset(), 5.0);
    w_->playback()->play_video(QStringLiteral("/videos/b.mp4"), QStringLiteral("b.mp4"));
    QCOMPARE(w_->session()->subtitle_offset(), 0.0);
    QVERIFY(entry(built().get(), "字幕同步"));
}

void TestVideoMenu::quality_check_follows_stored_value_data()
{
    QTest::addColumn<QByteArray>("stored"); // JSON
    QTest::addColumn<QString>("checked");
    // The same limit may be stored as a number or as text, and both must tick the same entry.
    QTest::newRow("number") << QByteArray("1080") << "1080p（需较好代理带宽）";
    QTest::newRow("text") << QByteArray("\"1080\"") << "1080p（需较好代理带宽）";
    QTest::newRow("best") << QByteArray("\"best\"") << "最高可用（2K/4K，易卡顿）";
    QTest::newRow("missing") << QByteArray() << "720p（默认，推荐）";
}

void TestVideoMenu::quality_check_follows_stored_value()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, checked);
    update_settings([&](Settings &s) {
        // Removing the key, rather than storing an empty value, is what tests the 720p default;
        // empty text would not parse as JSON either.
        if (stored.isEmpty())
            s.erase("network_video_quality");
        else
            s["network_video_quality"] = PlainJson::parse(stored.toStdString());
    });
    auto menu = built();
    // The submenu is read directly because the title of the "best" entry contains a slash, which
    // entry() would split. Collecting the ticked titles also shows that exactly one is ticked.
    QMenu *quality = entry(menu.get(), "网络视频清晰度")->menu();
    QStringList ticked;
    for (QAction *a : quality->actions())
        if (a->isChecked())
            ticked << a->text();
    QCOMPARE(ticked, QStringList{checked});
}

void TestVideoMenu::quality_reresolves_the_playing_network_video()
{
    FakeExtractor extractor;
    // This single scripted answer serves both resolutions below, so the second is told apart by
    // the format it asked for and not by its stream.
    extractor.set_scenario(PlainJson::array({FakeExtractor::ok(
        {{"url", "http://127.0.0.1:9/stream.mp4"}, {"webpage_url", "http://127.0.0.1:9/watch/lesson"}})}));
    const QString page = QStringLiteral("http://127.0.0.1:9/watch/lesson");
    w_->_resolve_link(page, false);
    QTRY_COMPARE(player_->opened_all.size(), 1);
    player_->length = 100000;
    player_->time = 42000;
    player_->playing = true;
    // The window has to take over the player's length before the quality changes, so that there is
    // a running video with a position to carry over.
    QTRY_VERIFY(w_->playback()->duration() > 0);

    QVERIFY(player_->seeks.isEmpty());
    entry(built().get(), "网络视频清晰度/1080p（需较好代理带宽）")->trigger();
    QCOMPARE(setting_string(load_settings(), "network_video_quality"), QStringLiteral("1080"));
    QTRY_COMPARE(player_->opened_all.size(), 2);
    const auto calls = extractor.calls();
    QCOMPARE(calls.size(), size_t(2));
    QCOMPARE(QString::fromStdString(calls[1]["format"]), _format_selector(1080));
    // The session still holds the page link, not the stream address that was resolved from it.
    QCOMPARE(w_->session()->video_path(), page);
    // The new stream carries on where the learner was once its length is known.
    QTRY_COMPARE(player_->seeks.value(0, -1) / 1000, 42);

    // A local video: the choice waits for the next network video.
    w_->playback()->play_video(QStringLiteral("/videos/a.mp4"), QStringLiteral("a.mp4"));
    entry(built().get(), "网络视频清晰度/480p（流量最省）")->trigger();
    QCOMPARE(w_->statusBar()->currentMessage(),
             QStringLiteral("网络视频清晰度上限：480p（流量最省）。对下一个打开的网络视频生效"));
    QCOMPARE(extractor.calls().size(), size_t(2));
}

void TestVideoMenu::recent_menus_absent_when_empty_and_play_when_chosen()
{
    auto menu = built();
    QVERIFY(!entry(menu.get(), "最近播放的视频"));
    QVERIFY(!entry(menu.get(), "最近使用的字幕"));

    const QString video = home_->path() + "/lesson.mp4";
    const QString srt = home_->path() + "/lesson.en.srt";
    QFile(video).open(QIODevice::WriteOnly);
    QFile s(srt);
    QVERIFY(s.open(QIODevice::WriteOnly));
    s.write("1\n00:00:01,000 --> 00:00:02,000\nHello there.\n");
    s.close();
    add_recent_video(video);
    add_recent_subtitle(srt);
    menu = built();
    QAction *v = entry(menu.get(), "最近播放的视频/lesson.mp4");
    QVERIFY(v);
    // The title shows only the file name; the full path is in the tooltip.
    QCOMPARE(v->toolTip(), video);
    v->trigger();
    QCOMPARE(player_->opened, video);
    // Clears whatever cues playing the video may have loaded, so the one counted below must come
    // from the chosen subtitle file.
    w_->session()->set_en_cues({});
    entry(built().get(), "最近使用的字幕/lesson.en.srt")->trigger();
    QCOMPARE(w_->session()->en_cues().size(), 1);
    QCOMPARE(w_->session()->en_subtitle_path(), srt);
}

void TestVideoMenu::clean_name_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("query");
    // Folder and extension go, dots turn into blanks, and 1080p, BluRay and x264 are dropped, but
    // the year stays.
    QTest::newRow("release tags") << "/films/The.Movie.2019.1080p.BluRay.x264.mkv"
                                  << "The Movie 2019";
    // The lower-case web-dl is kept, because tags are matched with their exact case.
    QTest::newRow("case-sensitive") << "movie_web-dl.mkv"
                                    << "movie web-dl";
    // With 4K and HDR removed, the mixed run of underscores, dots and blanks must shrink to one
    // blank, with none left at the end.
    QTest::newRow("blanks collapse") << "A__B . 4K.HDR.mp4"
                                     << "A B";
    QTest::newRow("no extension") << "Lesson_One"
                                  << "Lesson One";
}

void TestVideoMenu::clean_name()
{
    QFETCH(QString, file);
    QFETCH(QString, query);
    QCOMPARE(subtitle_search::_clean_name(file), query);
}

void TestVideoMenu::site_search_opens_web_addresses_only()
{
    QList<QUrl> opened;
    // Captures a local list by reference, so no search entry may be triggered once this test has
    // returned.
    w_->_open_url = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    w_->session()->set_video(QStringLiteral("/films/The.Movie.2019.1080p.BluRay.x264.mkv"), w_->session()->video_address());
    auto menu = built();
    entry(menu.get(), "在线字幕搜索/SubHD")->trigger();
    entry(menu.get(), "在线字幕搜索/字幕库")->trigger();
    entry(menu.get(), "在线字幕搜索/OpenSubtitles")->trigger();
    QCOMPARE(opened.size(), 3);
    QCOMPARE(opened[0].toString(QUrl::FullyEncoded),
             QStringLiteral("https://subhd.tv/search/The%20Movie%202019"));
    QCOMPARE(opened[1].toString(QUrl::FullyEncoded),
             QStringLiteral("https://so.zimuku.org/search?q=The%20Movie%202019"));
    QCOMPARE(opened[2].toString(QUrl::FullyEncoded),
             QStringLiteral("https://www.opensubtitles.org/zh/search/imdbid/sublanguageid-chi,zht,eng/"
                            "moviename-The%20Movie%202019"));

    // A network video: the last path piece of its page link, in UTF-8.
    w_->session()->set_video(QStringLiteral("https://site.example/shows/%E8%80%81%E5%8F%8B.S01E01.mp4?t=3"), w_->session()->video_address());
    // The query ?t=3 and the extension fall away, the dot becomes a blank, and the name is encoded
    // again for the search address.
    entry(built().get(), "在线字幕搜索/SubHD")->trigger();
    QCOMPARE(opened.last().toString(QUrl::FullyEncoded),
             QStringLiteral("https://subhd.tv/search/%E8%80%81%E5%8F%8B%20S01E01"));

    // A site base that is not a web address never reaches the browser.
    QTemporaryDir dir;
    QFile endpoints(dir.path() + "/endpoints.json");
    QVERIFY(endpoints.open(QIODevice::WriteOnly));
    endpoints.write(R"({"subhd": "file:///etc"})");
    endpoints.close();
    // The menu is built and triggered while the variable is set. The file was closed first so that
    // its content is on disk when it is read.
    qputenv("CORVANE_ENDPOINTS", QFile::encodeName(endpoints.fileName()));
    entry(built().get(), "在线字幕搜索/SubHD")->trigger();
    qunsetenv("CORVANE_ENDPOINTS");
    // Three searches for the film and one for the network video; the file: address added nothing.
    QCOMPARE(opened.size(), 4);
}

void TestVideoMenu::same_menu_in_title_bar_picture_and_top_bar()
{
    const QStringList expected = titles(built().get());
    QVERIFY(w_->video_menu->isEnabled());
    // Emitted by hand to fill the menu without popping it up.
    Q_EMIT w_->video_menu->aboutToShow();
    QCOMPARE(titles(w_->video_menu), expected);

    Q_EMIT w_->video->context_menu_requested(QPoint(20, 20));
    QVERIFY(w_->_video_context_menu);
    QCOMPARE(titles(w_->_video_context_menu), expected);
    w_->_video_context_menu->close();

    // The top bar: the video menu built on opening, every other menu the very same actions.
    w_->toggle_fullscreen();
    QVERIFY(w_->_fs_top_menubar);
    const auto title_menus = w_->title_menubar->actions();
    const auto top_menus = w_->_fs_top_menubar->actions();
    QCOMPARE(top_menus.size(), title_menus.size());
    for (qsizetype i = 0; i < top_menus.size(); ++i) {
        QCOMPARE(top_menus[i]->text(), title_menus[i]->text());
        // Compares the action pointers, so the two bars must share the same objects. The video
        // menu is left out because the top bar has one of its own, which is filled when it opens
        // and compared by title below.
        if (title_menus[i]->menu() != w_->video_menu)
            QCOMPARE(top_menus[i]->menu()->actions(), title_menus[i]->menu()->actions());
    }
    Q_EMIT w_->_fs_top_video_menu->aboutToShow();
    QCOMPARE(titles(w_->_fs_top_video_menu), expected);
    w_->toggle_fullscreen();
}

void TestVideoMenu::pictures_folder_data()
{
    QTest::addColumn<QString>("config"); // user-dirs.dirs line, or none
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("expected"); // under home
    QTest::newRow("desktop folder") << "XDG_PICTURES_DIR=\"$HOME/Bilder\""
                                    << QStringList{"Bilder", "Pictures"} << "Bilder";
    // Bilder is configured but not created, so the answer falls back to Pictures.
    QTest::newRow("named but missing")
        << "XDG_PICTURES_DIR=\"$HOME/Bilder\"" << QStringList{"Pictures"} << "Pictures";
    // A setting that points at the home folder itself is not accepted as a pictures folder.
    QTest::newRow("set to home") << "XDG_PICTURES_DIR=\"$HOME/\"" << QStringList{"Pictures"} << "Pictures";
    QTest::newRow("nothing") << QString() << QStringList{} << "Pictures";
}

void TestVideoMenu::pictures_folder()
{
    QFETCH(QString, config);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);
    const QByteArray old_config = qgetenv("XDG_CONFIG_HOME");
    // Without this variable the configuration is looked up in .config under the home folder, which
    // is where the test writes it.
    qunsetenv("XDG_CONFIG_HOME");
    const QString home = home_->path();
    for (const QString &f : folders)
        QVERIFY(QDir(home).mkpath(f));
    if (!config.isEmpty()) {
        QVERIFY(QDir(home).mkpath(".config"));
        // The file object ends with this block, which closes it and writes its content out before
        // pictures_dir() runs.
        QFile dirs(home + "/.config/user-dirs.dirs");
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(config.toUtf8() + "\n");
    }
    const QString got = pictures_dir();
    // Put back before the comparison, because a failing QCOMPARE leaves the function at once.
    if (!old_config.isEmpty())
        qputenv("XDG_CONFIG_HOME", old_config);
    QCOMPARE(QDir(got), QDir(home + "/" + expected));
}

void TestVideoMenu::screenshot_names_the_file()
{
    QVERIFY(QDir(home_->path()).mkpath("Pictures"));
    auto menu = built();
    QVERIFY(!entry(menu.get(), "截图")->isEnabled()); // nothing playing
    w_->playback()->play_video(QStringLiteral("/videos/a.mp4"), QStringLiteral("a.mp4"));
    // Gives the player a video output; the menu is then built again, as the earlier one still has
    // the entry disabled.
    player_->vouts = 1;
    entry(built().get(), "截图")->trigger();
    const QString status = w_->statusBar()->currentMessage();
    const QString prefix =
        QStringLiteral("截图已保存：") + home_->path() + QStringLiteral("/Pictures/澄屿英语/snapshot_");
    QVERIFY2(status.startsWith(prefix) && status.endsWith(".png"), qPrintable(status));
    // The test created only Pictures, so taking the screenshot must have made this subfolder.
    QVERIFY(QFileInfo(home_->path() + "/Pictures/澄屿英语").isDir());
}

// The mask entry turns the mask on and stores it; only then is there a reset, which brings
// back the default band after the learner moved it.
void TestVideoMenu::mask_entries_follow_the_mask()
{
    auto menu = built();
    QVERIFY(!entry(menu.get(), QStringLiteral("重置遮罩位置")));
    QAction *mask = entry(menu.get(), QStringLiteral("字幕遮罩"));
    QVERIFY(mask && !mask->isChecked());
    mask->trigger();
    QVERIFY(setting_bool(load_settings(), "subtitle_mask_enabled", false));

    // Stands in for the learner moving the band: the stored rectangle now differs from the
    // default, so the reset below has something to undo.
    update_settings([](Settings &s) { s["subtitle_mask_rect"] = {0.0, 0.0, 0.5, 0.5}; });
    // The old menu is destroyed here along with the actions it owns, so mask must not be used from
    // this point on.
    menu = built();
    QVERIFY(entry(menu.get(), QStringLiteral("字幕遮罩"))->isChecked());
    QAction *reset = entry(menu.get(), QStringLiteral("重置遮罩位置"));
    QVERIFY(reset);
    reset->trigger();
    QCOMPARE(load_settings()["subtitle_mask_rect"], default_settings()["subtitle_mask_rect"]);
}

QTEST_MAIN(TestVideoMenu)
#include "test_video_menu.moc"
