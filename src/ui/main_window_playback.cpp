/*
 * Runs playback for the main window: it starts a video, carries the player's position and length
 * back to the slider, time label and subtitles, and handles volume, speed, picture scaling,
 * screenshots and watch statistics. _play_video clears what belonged to the previous video before
 * it hands the new path to the player. The length comes later through on_duration_changed, which
 * releases a stored seek and the automatic window fit. That fit is a chain of single-shot timers
 * guarded by _auto_fit_token: a manual scale or aspect choice raises the token, and a fit still
 * waiting for the picture then gives up.
 */
#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include "storage/recent_files.h"
#include "storage/stats_store.h"
#include "ui/playback_math.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"
#include "utils/app_error.h"
#include "utils/paths.h"
#include "utils/runtime_log.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

namespace {

// The prefix test is case-sensitive and knows two schemes; anything else, a local path included,
// counts as not network.
bool is_network(const QString &path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

} // namespace

void MainWindow::open_video()
{
    // Linux file names rarely carry the extension a filter expects, so "all files" means "*".
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("打开视频"), QString(),
        QStringLiteral("视频文件 (*.mp4 *.mkv *.avi *.mov *.webm *.flv);;所有文件 (*)"));
    // A cancelled dialog returns an empty path, and the current video plays on untouched.
    if (!path.isEmpty())
        _play_video(path, QFileInfo(path).fileName());
}

void MainWindow::_play_video(const QString &path, const QString &display_name)
{
    // When the display name is itself an http(s) address, the session gets that address first and
    // the path being played second. Otherwise it gets the path for both.
    _session->set_video(is_network(display_name) ? display_name : path, path);

    // Forget the previous video's subtitles and sentence state.
    _session->set_subtitle_paths({}, {});
    _replace_en_cues({});
    _session->set_zh_cues({});
    _session->set_current_cue(std::nullopt);
    subtitle_label->clear_subtitle();
    _session->announce_sentence(QString(), QString());
    // Cue, button and player each hold a part of the loop. set_subtitle_offset and
    // _cancel_play_once switch the loop back on when the button is down and a cue is set, so the
    // three are cleared together.
    _loop_cue.reset();
    btn_loop->setChecked(false);
    video->set_loop(false);
    _session->set_subtitle_offset(0.0);
    // Also drops a sync check still running for the previous video, so its result can't shift the
    // new one's subtitles.
    _reset_subtitle_sync();
    _align_concat = false;
    // Zeroed here, so a caller that wants to resume at a position has to set it after this method
    // has run; on_duration_changed then makes the seek.
    _pending_seek_position = 0.0;
    _play_once_end.reset();
    _play_once_restore_loop = false;
    _play_once_armed = false;
    // A new video starts with an unknown length; the previous one's must not drive the
    // slider or a pending seek.
    _duration = 0.0;
    // Set before play(), so the length report that follows finds it.
    _pending_auto_fit = true;

    video->play(path);
    if (is_network(path))
        _load_network_captions();
    // False for web addresses and for paths that no longer exist; these get neither a recent-files
    // entry nor a search for matching subtitles.
    const bool local = QFileInfo(path).isFile();
    // A video asked for at start-up is written down once the window stands: on a cold or busy
    // disk these two synced writes were the longest wait before the window could show.
    if (_opening_at_start)
        QTimer::singleShot(
            0, this, [this, path, display_name, local] { _record_video_opened(path, display_name, local); });
    else
        _record_video_opened(path, display_name, local);
    show_status(QStringLiteral("正在播放：%1").arg(display_name), 3000);
    video->set_volume(volume_slider->value());
    if (local)
        _auto_load_matching_subtitles(path);
    _save_last_state();
}

// The two records are independent: a failure in the statistics is logged, and the recent list is
// still updated.
void MainWindow::_record_video_opened(const QString &path, const QString &display_name, bool local)
{
    try {
        stats::record_video_started(display_name);
    } catch (...) {
        log_error(QStringLiteral("[Stats] 记录视频失败：") + current_exception_message());
    }
    if (local)
        add_recent_video(path);
}

void MainWindow::on_position_changed(double pos)
{
    _session->set_position(pos);
    // The slider runs from 0 to 1000 whatever the length: 30 s of a 120 s video gives 250. During
    // a drag it's left alone, or each position report would pull the handle away from the pointer.
    if (_duration > 0 && !_slider_dragging)
        slider->setValue(int(pos / _duration * 1000));
    update_time_label(pos, _duration);
    _check_play_once_finished(pos);
    // on_paused_changed stops _timer while paused, so a seek made then refreshes the subtitle from
    // here.
    if (!_timer.isActive())
        update_subtitle();
}

void MainWindow::on_duration_changed(double dur)
{
    _duration = dur;
    update_time_label(video->current_time(), dur);
    // Both pending steps wait for a positive length and clear themselves, so a later length report
    // neither seeks nor fits again.
    if (_pending_seek_position > 0 && dur > 0) {
        video->seek(_pending_seek_position);
        _pending_seek_position = 0.0;
    }
    if (_pending_auto_fit && dur > 0) {
        _pending_auto_fit = false;
        // The new token ends a wait left over from an earlier video.
        ++_auto_fit_token;
        _apply_default_fit_when_ready(_auto_fit_token, 0);
    }
}

void MainWindow::on_paused_changed(bool paused)
{
    // The label names what a press will do, not the present state.
    btn_play->setText(paused ? QStringLiteral("播放") : QStringLiteral("暂停"));
    if (paused)
        _timer.stop();
    else
        _timer.start();
}

void MainWindow::on_slider_pressed() { _slider_dragging = true; }

void MainWindow::on_seek()
{
    _slider_dragging = false;
    // A replay still waiting for its end would otherwise pause the video at that old point after
    // the seek.
    _cancel_play_once();
    // sender() is null on a direct call, and the cast fails for a sender that isn't a slider; the
    // main slider is used then.
    auto *source = qobject_cast<QSlider *>(sender());
    if (!source)
        source = slider;
    if (_duration > 0)
        video->seek(source->value() / 1000.0 * _duration);
}

void MainWindow::update_time_label(double pos, double dur)
{
    lbl_time->setText(playback::_fmt(pos) + QStringLiteral(" / ") + playback::_fmt(dur));
}

void MainWindow::_on_volume_changed(int value)
{
    video->set_volume(value);
    _update_volume_icon(value);
}

void MainWindow::_update_volume_icon(int value)
{
    const bool muted = value == 0;
    btn_volume->setProperty("is_muted", muted);
    const QString name =
        muted ? QStringLiteral("X") : (_volume_hovered ? QStringLiteral("1") : QStringLiteral("0"));
    btn_volume->setIcon(QIcon(QStringLiteral(":/assets/%1.png").arg(name)));
}

void MainWindow::_toggle_mute()
{
    const int volume = volume_slider->value();
    if (volume > 0) {
        _volume_before_mute = volume;
        volume_slider->setValue(0);
    } else {
        // The restored volume is at least 10, so unmuting is audible: 60 comes back as 60, 4 comes
        // back as 10.
        volume_slider->setValue(std::max(_volume_before_mute, 10));
    }
}

void MainWindow::on_speed_changed(const QString &text)
{
    bool ok = false;
    // "1.5x" becomes 1.5; text that isn't a positive number leaves the speed as it was.
    const double rate = QString(text).remove(QLatin1Char('x')).toDouble(&ok);
    if (ok && rate > 0)
        video->set_speed(rate);
}

void MainWindow::_speed_up()
{
    // Steps through the combo box by index, so the entries must be in rising order for this to
    // mean faster. At the last one nothing happens.
    if (speed_combo->currentIndex() < speed_combo->count() - 1)
        speed_combo->setCurrentIndex(speed_combo->currentIndex() + 1);
}

void MainWindow::_speed_down()
{
    if (speed_combo->currentIndex() > 0)
        speed_combo->setCurrentIndex(speed_combo->currentIndex() - 1);
}

void MainWindow::_apply_scale(double factor)
{
    ++_auto_fit_token;
    video->set_scale(playback::clamp_scale(factor));
}

void MainWindow::_apply_aspect(const QString &choice)
{
    ++_auto_fit_token;
    video->set_aspect_ratio(playback::aspect_for_choice(choice, video->width(), video->height()));
}

// Looks for the picture every 50 ms, up to 60 times, about three seconds, then fits anyway. A
// changed token ends the chain without fitting.
void MainWindow::_apply_default_fit_when_ready(int token, int tries)
{
    if (token != _auto_fit_token)
        return;
    const bool ready = video->vout_ready();
    if (!ready && tries < 60) {
        QTimer::singleShot(50, this,
                           [this, token, tries] { _apply_default_fit_when_ready(token, tries + 1); });
        return;
    }
    log_info(ready ? QStringLiteral("[Player] 视频画面已就绪")
                   : QStringLiteral("[Player] 等待视频画面超时，仍按默认方式适配"));
    _apply_default_fit();
}

void MainWindow::_apply_default_fit()
{
    video->fit_window();
    QTimer::singleShot(120, this, [this] { _fit_window_to_video(0); });
}

// Pass 0 resizes and asks for pass 1 80 ms later, which computes again from the sizes the new
// layout really gave. Pass 1 asks for no further one, so the window can't keep resizing itself.
void MainWindow::_fit_window_to_video(int pass)
{
    if (isMaximized() || isFullScreen() || _is_video_fullscreen())
        return;
    QScreen *screen = this->screen();
    if (!screen)
        return;
    playback::FitInput in;
    in.window = size();
    in.video_area = video_container->size();
    in.dar = video->video_aspect();
    in.available = screen->availableGeometry().size();
    in.minimum = minimumSize();
    const auto fitted = playback::fit_window_size(in);
    if (!fitted)
        return;
    resize(*fitted);
    if (pass == 0)
        QTimer::singleShot(80, this, [this] { _fit_window_to_video(1); });
}

void MainWindow::_on_watch_tick()
{
    if (_session->video_path().isEmpty() || !video->is_playing())
        return;
    try {
        // A fixed 5 seconds per call: the totals hold only if the timer behind this fires every 5
        // seconds.
        stats::add_watch_seconds(5);
    } catch (...) {
        log_error(QStringLiteral("[Stats] 记录观看时长失败：") + current_exception_message());
    }
}

void MainWindow::take_screenshot()
{
    const QString folder = pictures_dir() + QStringLiteral("/澄屿英语");
    const QString path =
        folder
        + QStringLiteral("/snapshot_%1.png").arg(QTime::currentTime().toString(QStringLiteral("HHmmss")));
    // mkpath() also succeeds when the folder already exists.
    if (QDir().mkpath(folder) && video->take_snapshot(path))
        show_status(QStringLiteral("截图已保存：%1").arg(path), 3000);
    else
        show_status(QStringLiteral("截图失败"), 3000);
}
