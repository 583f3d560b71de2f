/*
 * Fills the video menu, which appears both in the menu bar and as a context menu over the picture,
 * and carries out some of its choices. _populate_video_menu builds the entries from the present
 * state of the player, the session and the settings, so check marks and enabled states are right
 * for the moment of opening and are not updated afterwards. Choices go to the playback controller,
 * the video widget or the window's own methods. Choosing another quality while a network video is
 * open resolves its page again on a worker thread, with _resolve_serial deciding which answer
 * still counts.
 */
#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include "learning/subtitle_search.h"
#include "player/core/link_resolver.h"
#include "storage/recent_files.h"
#include "storage/settings.h"
#include "ui/player/vlc_widget.h"
#include "utils/worker.h"

#include <QAction>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>

#include <cmath>

namespace {

// These texts are compared with the speed combo's current text and written into it, so they have
// to be spelled exactly like its entries.
const char *const VIDEO_SPEED_CHOICES[] = {"0.6x", "0.8x", "1.0x", "1.2x", "1.5x", "2.0x"};

// "0.15x" stays although the window clamps every factor but 0 to at least 0.25: the entry
// then simply gives the smallest picture there is.
const std::pair<const char *, double> SCALE_CHOICES[] = {
    {"自适应窗口", 0.0}, {"0.15x", 0.15}, {"0.25x", 0.25}, {"0.5x", 0.5},
    {"0.75x", 0.75},     {"1.0x", 1.0},   {"1.25x", 1.25}};

// The label itself is the argument of apply_aspect, so a changed wording must be changed there
// too.
const char *const ASPECT_CHOICES[] = {"默认比例", "16:9", "16:10", "4:3", "拉伸充满"};

// The first text is shown, the second is stored under network_video_quality and compared when the
// menu is built. Renaming a stored value would leave existing settings without a check mark.
const std::pair<const char *, const char *> QUALITY_CHOICES[] = {{"480p（流量最省）", "480"},
                                                                 {"720p（默认，推荐）", "720"},
                                                                 {"1080p（需较好代理带宽）", "1080"},
                                                                 {"最高可用（2K/4K，易卡顿）", "best"}};

// A positive step means the subtitles come earlier, the same sign as in the menu title and the
// manual dialog.
const std::pair<const char *, double> SUBTITLE_SYNC_STEPS[] = {
    {"字幕提前 0.5 秒", 0.5}, {"字幕滞后 0.5 秒", -0.5}, {"字幕提前 5 秒", 5.0}, {"字幕滞后 5 秒", -5.0}};

QString u8(const char *text) { return QString::fromUtf8(text); }

// The prefix includes "://", so a local file called http.mp4 still counts as a file.
bool is_network_address(const QString &path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

// An offset of 0.5 gives 字幕同步（提前 0.5 秒） and -1.5 gives 字幕同步（滞后 1.5 秒）. Twelve significant digits
// hide the rounding noise of repeated steps: 0.30000000000000004 prints as 0.3.
QString sync_menu_title(double offset)
{
    if (std::abs(offset) < 1e-9)
        return QStringLiteral("字幕同步");
    return QStringLiteral("字幕同步（%1 %2 秒）")
        .arg(offset > 0 ? QStringLiteral("提前") : QStringLiteral("滞后"),
             QString::number(std::abs(offset), 'g', 12));
}

// The name a site search starts from: a file's name, or the last path piece of a page link.
QString search_name(const QString &video_path)
{
    // Taking path() first drops the query. For the path /show/ep1 the result is ep1, and a path
    // ending in a slash gives an empty name.
    if (is_network_address(video_path))
        return QUrl(video_path).path().section(QLatin1Char('/'), -1);
    return QFileInfo(video_path).fileName();
}

void add_track_menu(QMenu *menu, const QString &title, const TrackList &tracks, int current, TrackKind kind,
                    const std::function<void(int)> &choose)
{
    // No tracks, no submenu, rather than an empty one.
    if (tracks.isEmpty())
        return;
    QMenu *sub = menu->addMenu(title);
    for (const auto &[id, name] : tracks) {
        QAction *a = sub->addAction(chinese_track_name(name, kind));
        a->setCheckable(true);
        a->setChecked(id == current);
        // choose is captured by copy because the parameter is a reference that is gone by the time
        // the user clicks.
        QObject::connect(a, &QAction::triggered, menu, [choose, id = id] { choose(id); });
    }
}

// One entry per path, the file name shown and the full path as tool tip.
void add_recent_menu(QMenu *menu, const QString &title, const QStringList &paths,
                     const std::function<void(const QString &)> &choose)
{
    if (paths.isEmpty())
        return;
    QMenu *sub = menu->addMenu(title);
    // QMenu does not show the tool tips of its actions unless told to, and here the tool tip is
    // what tells apart two files of the same name.
    sub->setToolTipsVisible(true);
    for (const QString &path : paths) {
        QAction *a = sub->addAction(QFileInfo(path).fileName());
        a->setToolTip(path);
        QObject::connect(a, &QAction::triggered, menu, [choose, path] { choose(path); });
    }
}

} // namespace

void MainWindow::_on_video_menu_about_to_show()
{
    // The old entries are dropped and built anew, as tracks, offset and recent files may have
    // changed since the last opening.
    video_menu->clear();
    _populate_video_menu(video_menu);
}

void MainWindow::show_video_context_menu(const QPoint &pos)
{
    // At most one context menu is open at a time; the previous one is closed before its pointer is
    // replaced.
    if (_video_context_menu)
        _video_context_menu->close();
    auto *menu = new QMenu(this);
    // popup() returns at once, so the menu cannot live on the stack. It is deleted when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    _populate_video_menu(menu);
    _video_context_menu = menu;
    menu->popup(video->mapToGlobal(pos));
}

// Both menus get the same entries through here. The given menu is expected to be empty, since this
// only adds.
void MainWindow::_populate_video_menu(QMenu *menu)
{
    menu->setToolTipsVisible(true);
    // 1. Tracks, only where the video has them.
    add_track_menu(menu, QStringLiteral("字幕轨道"), video->get_subtitle_tracks(),
                   video->get_current_subtitle_track(), TrackKind::Subtitle,
                   [this](int id) { video->set_subtitle_track(id); });
    add_track_menu(menu, QStringLiteral("音频轨道"), video->get_audio_tracks(),
                   video->get_current_audio_track(), TrackKind::Audio,
                   [this](int id) { video->set_audio_track(id); });

    // 2–4. Speed, scale, aspect.
    QMenu *speed = menu->addMenu(QStringLiteral("播放速度"));
    for (const char *choice : VIDEO_SPEED_CHOICES) {
        QAction *a = speed->addAction(u8(choice));
        a->setCheckable(true);
        QComboBox *speed_combo = _playback->speed_combo();
        a->setChecked(speed_combo->currentText() == u8(choice));
        connect(a, &QAction::triggered, this, [this, speed_combo, text = u8(choice)] {
            // Setting the combo to the text it already shows emits no change signal, so the speed
            // is applied directly in that case. This makes choosing the checked entry work as
            // well.
            if (speed_combo->currentText() == text)
                _playback->apply_speed(text);
            else
                speed_combo->setCurrentText(text); // its change signal applies the speed
        });
    }
    QMenu *scale = menu->addMenu(QStringLiteral("缩放"));
    for (const auto &[label, factor] : SCALE_CHOICES)
        connect(scale->addAction(u8(label)), &QAction::triggered, this,
                [this, f = factor] { _playback->apply_scale(f); });
    QMenu *aspect = menu->addMenu(QStringLiteral("画面比例"));
    for (const char *choice : ASPECT_CHOICES)
        connect(aspect->addAction(u8(choice)), &QAction::triggered, this,
                [this, c = u8(choice)] { _playback->apply_aspect(c); });

    // 5. Quality ceiling of network videos.
    QMenu *quality = menu->addMenu(QStringLiteral("网络视频清晰度"));
    // 720 is the value checked when nothing has been stored.
    const QString stored = setting_string(load_settings(), "network_video_quality", QStringLiteral("720"));
    for (const auto &[label, value] : QUALITY_CHOICES) {
        QAction *a = quality->addAction(u8(label));
        a->setCheckable(true);
        a->setChecked(stored == QLatin1String(value));
        connect(a, &QAction::triggered, this,
                [this, v = QString::fromLatin1(value), l = u8(label)] { _choose_network_quality(v, l); });
    }

    // 6. Subtitle sync.
    QMenu *sync = menu->addMenu(sync_menu_title(_session->subtitle_offset()));
    QAction *automatic = sync->addAction(QStringLiteral("自动校正字幕时间"));
    // Automatic correction compares the sound with cue times, so at least one language must be
    // loaded.
    automatic->setEnabled(!_session->en_cues().isEmpty() || !_session->zh_cues().isEmpty());
    automatic->setToolTip(QStringLiteral("比对视频声音和字幕时间，校正偏移和帧率造成的偏差"));
    connect(automatic, &QAction::triggered, this, &MainWindow::auto_sync_subtitles);
    connect(sync->addAction(QStringLiteral("手动调整同步…")), &QAction::triggered, this,
            &MainWindow::_show_sync_dialog);
    sync->addSeparator();
    for (const auto &[label, step] : SUBTITLE_SYNC_STEPS)
        connect(sync->addAction(u8(label)), &QAction::triggered, this,
                [this, s = step] { adjust_subtitle_offset(s); });
    sync->addSeparator();
    QAction *reset = sync->addAction(QStringLiteral("复位"));
    // Enabled when there is either a shift or a drift correction to undo. The tolerance keeps a
    // rounding remainder from counting as one.
    reset->setEnabled(std::abs(_session->subtitle_offset()) > 1e-9 || std::abs(_subtitle_scale - 1.0) > 1e-9);
    // Back to the file's own times, a drift correction included.
    connect(reset, &QAction::triggered, this, [this] { _apply_subtitle_sync({0.0, 1.0, 1.0}); });

    // 7. The subtitle band in fullscreen, and the mask over burnt-in subtitles; both live in
    // the settings.
    menu->addSeparator();
    QAction *fs_subtitles = menu->addAction(QStringLiteral("全屏显示字幕"));
    fs_subtitles->setCheckable(true);
    fs_subtitles->setChecked(setting_bool(load_settings(), "fullscreen_subtitles", true));
    fs_subtitles->setToolTip(QStringLiteral("全屏时把字幕条浮在画面底部，单词仍可悬停查词"));
    // Connected after setChecked, so that showing the stored state does not write it back. The
    // mask entry below follows the same order.
    connect(fs_subtitles, &QAction::toggled, this, [this](bool on) {
        update_settings([on](Settings &s) { s["fullscreen_subtitles"] = on; });
        _apply_fullscreen_subtitles();
    });
    QAction *mask = menu->addAction(QStringLiteral("字幕遮罩"));
    mask->setCheckable(true);
    mask->setChecked(setting_bool(load_settings(), "subtitle_mask_enabled", false));
    mask->setToolTip(QStringLiteral("盖住画面里的内嵌字幕：拖动移动，拖边缘调大小，双击关闭"));
    connect(mask, &QAction::toggled, this, &MainWindow::toggle_subtitle_mask);
    // Offered only while the mask is on, judged at the time the menu is built.
    if (mask->isChecked())
        connect(menu->addAction(QStringLiteral("重置遮罩位置")), &QAction::triggered, this,
                &MainWindow::reset_subtitle_mask);

    // 8. Subtitle sites.
    menu->addSeparator();
    QMenu *sites = menu->addMenu(QStringLiteral("在线字幕搜索"));
    // Worked out once and copied into the three handlers, so the search uses the video that was
    // open when the menu was built.
    const QString name = search_name(_session->video_path());
    connect(sites->addAction(QStringLiteral("SubHD")), &QAction::triggered, this,
            [this, name] { search_subhd(name); });
    connect(sites->addAction(QStringLiteral("字幕库")), &QAction::triggered, this,
            [this, name] { search_zimuku(name); });
    connect(sites->addAction(QStringLiteral("OpenSubtitles")), &QAction::triggered, this,
            [this, name] { search_opensubtitles(name); });

    // 9–10. Recent files.
    add_recent_menu(menu, QStringLiteral("最近播放的视频"), load_recent_videos(),
                    [this](const QString &path) { _playback->play_video(path, QFileInfo(path).fileName()); });
    // Only the path is passed; language and saving follow the defaults in the method's
    // declaration.
    add_recent_menu(menu, QStringLiteral("最近使用的字幕"), load_recent_subtitles(),
                    [this](const QString &path) { _load_subtitle(path); });

    // The snapshot of the current picture.
    menu->addSeparator();
    QAction *shot = menu->addAction(QStringLiteral("截图"));
    shot->setEnabled(!_session->video_path().isEmpty());
    connect(shot, &QAction::triggered, _playback, &PlaybackController::take_screenshot);
}

void MainWindow::_choose_network_quality(const QString &value, const QString &label)
{
    // Written before the page is resolved again, because resolve_video_url is handed nothing but
    // the link.
    update_settings([value](Settings &s) { s["network_video_quality"] = value.toStdString(); });
    if (is_network_address(_session->video_path())) {
        show_status(QStringLiteral("网络视频清晰度上限：%1。正在按新清晰度重新打开当前视频…").arg(label),
                    5000);
        _reresolve_network_video();
        return;
    }
    show_status(QStringLiteral("网络视频清晰度上限：%1。对下一个打开的网络视频生效").arg(label), 5000);
}

void MainWindow::_reresolve_network_video()
{
    // The same page again at the new ceiling, carrying on where the learner was.
    const QString link = _session->video_path();
    // Position and offset are taken now, since the answer arrives later, and are put back after
    // play_video has started the new stream.
    const double position = video->current_time();
    const double offset = _session->subtitle_offset();
    // Each request takes a new number. If request 4 is still running when the user picks another
    // quality, the counter becomes 5, and both a result and an error from 4 are then ignored.
    const int serial = ++_resolve_serial;
    auto *worker = track(new Worker([link]() -> QVariant { return resolve_video_url(link); }));
    connect(worker, &Worker::result, this, [this, serial, link, position, offset](const QVariant &v) {
        if (serial != _resolve_serial)
            return;
        _playback->play_video(v.toString(), link);
        _playback->set_pending_seek(position);
        _session->set_subtitle_offset(offset);
    });
    connect(worker, &Worker::error, this, [this, serial](const QString &message) {
        if (serial == _resolve_serial)
            show_status(QStringLiteral("链接解析失败：%1").arg(message), 8000);
    });
    worker->start();
}

void MainWindow::_show_sync_dialog()
{
    bool ok = false;
    const double value =
        QInputDialog::getDouble(this, QStringLiteral("手动调整字幕同步"),
                                QStringLiteral("偏移秒数（正数=字幕提前出现，负数=字幕滞后）："),
                                _session->subtitle_offset(), -600.0, 600.0, 1, &ok);
    // Cancelling leaves the offset alone. An accepted value replaces the old offset instead of
    // being added to it and lies within 600 seconds either way.
    if (ok)
        set_subtitle_offset(value);
}

void MainWindow::search_subhd(const QString &file_name)
{
    _open_in_browser(subtitle_search::subhd_url(file_name));
}

void MainWindow::search_zimuku(const QString &file_name)
{
    _open_in_browser(subtitle_search::zimuku_url(file_name));
}

void MainWindow::search_opensubtitles(const QString &file_name)
{
    _open_in_browser(subtitle_search::opensubtitles_url(file_name));
}

void MainWindow::_open_in_browser(const QUrl &url)
{
    // Only web pages go to the browser; a failure to open one is not reported.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    // A handler set in _open_url takes the place of the desktop's browser.
    if (_open_url)
        _open_url(url);
    else
        QDesktopServices::openUrl(url);
}
