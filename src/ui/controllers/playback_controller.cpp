/*
 * Carries commands from the control bar to the player and the player's reports back to the widgets
 * and the session. Opening a video only starts it: the seek to a remembered position and the
 * fitting of the window wait as pending values until the player reports a length. The fit then
 * polls for the picture under a token, so that a newer choice can cancel it. A separate timer
 * counts watch time, and the session's paths and position are written to the settings for the next
 * start.
 */
#include "ui/controllers/playback_controller.h"

#include "storage/recent_files.h"
#include "storage/settings.h"
#include "storage/stats_store.h"
#include "ui/playback_math.h"
#include "ui/player/vlc_widget.h"
#include "ui/session/study_session.h"
#include "utils/app_error.h"
#include "utils/paths.h"
#include "utils/runtime_log.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTime>

PlaybackController::PlaybackController(QMainWindow *window, StudySession *session, VlcWidget *video,
                                       PlaybackWidgets widgets,
                                       std::function<void(const QString &, int)> status,
                                       std::function<bool()> video_fullscreen)
    : QObject(window), window_(window), session_(session), video_(video), w_(widgets),
      status_(std::move(status)), video_fullscreen_(std::move(video_fullscreen))
{
    open_action_ = new QAction(QStringLiteral("打开视频"), this);
    open_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    connect(open_action_, &QAction::triggered, this, &PlaybackController::open_video);

    // The slider has its value before valueChanged is connected, so the first icon must be set by
    // hand.
    update_volume_icon(w_.volume_slider->value());
    connect(w_.open_button, &QPushButton::clicked, this, &PlaybackController::open_video);
    // The button's text is left alone here; on_paused_changed sets it once the player reports its
    // new state.
    connect(w_.play_button, &QPushButton::clicked, this, [this] { video_->pause(); });
    connect(w_.speed_combo, &QComboBox::currentTextChanged, this, &PlaybackController::apply_speed);
    connect(w_.volume_button, &QPushButton::clicked, this, &PlaybackController::toggle_mute);
    connect(w_.volume_slider, &QSlider::valueChanged, this, &PlaybackController::on_volume_changed);
    // These two signals come from the learner's handling only, so the setValue calls in
    // on_position_changed never cause a seek.
    connect(w_.slider, &QSlider::sliderPressed, this, [this] { slider_dragging_ = true; });
    connect(w_.slider, &QSlider::sliderReleased, this, [this] { seek_from_slider(w_.slider->value()); });
    w_.volume_button->installEventFilter(this);

    connect(video, &VlcWidget::position_changed, this, &PlaybackController::on_position_changed);
    connect(video, &VlcWidget::duration_changed, this, &PlaybackController::on_duration_changed);
    connect(video, &VlcWidget::paused_changed, this, &PlaybackController::on_paused_changed);

    // Must agree with the 5 seconds that on_watch_tick adds for each timeout.
    watch_timer_.setInterval(5000);
    connect(&watch_timer_, &QTimer::timeout, this, &PlaybackController::on_watch_tick);
    watch_timer_.start();
}

void PlaybackController::open_video()
{
    // Linux file names rarely carry the extension a filter expects, so "all files" means "*".
    const QString path = QFileDialog::getOpenFileName(
        window_, QStringLiteral("打开视频"), QString(),
        QStringLiteral("视频文件 (*.mp4 *.mkv *.avi *.mov *.webm *.flv);;所有文件 (*)"));
    if (!path.isEmpty())
        play_video(path, QFileInfo(path).fileName());
}

// Clears any pending seek, so a caller that wants a start position has to call set_pending_seek
// after this method.
void PlaybackController::play_video(const QString &path, const QString &display_name)
{
    // The previous video's subtitles and sentence state go with it.
    session_->open_video(StudySession::is_network_address(display_name) ? display_name : path, path);
    // Cleared before playing starts, or the first length reported would send the new video to the
    // old one's position.
    pending_seek_position_ = 0.0;
    // A new video starts with an unknown length; the previous one's must not drive the
    // slider or a pending seek.
    duration_ = 0.0;
    pending_auto_fit_ = true;

    video_->play(path);
    if (StudySession::is_network_address(path))
        Q_EMIT network_video_started();
    const bool local = QFileInfo(path).isFile();
    // A video asked for at start-up is written down once the window stands: on a cold or busy
    // disk these two synced writes were the longest wait before the window could show.
    if (opening_at_start_)
        QTimer::singleShot(
            0, this, [this, path, display_name, local] { record_video_opened(path, display_name, local); });
    else
        record_video_opened(path, display_name, local);
    status_(QStringLiteral("正在播放：%1").arg(display_name), 3000);
    video_->set_volume(w_.volume_slider->value());
    if (local)
        Q_EMIT local_video_started(path);
    save_last_state();
}

// For a link this stores only the position and the wish to fit, then returns without playing. Both
// stay pending until play_stream starts the resolved address and its length arrives.
void PlaybackController::restore_video(const QString &path, double position)
{
    const bool network = StudySession::is_network_address(path);
    session_->set_video(path, network ? QString() : path);
    pending_seek_position_ = position;
    pending_auto_fit_ = true;
    if (network)
        return;
    video_->play(path);
    video_->set_volume(w_.volume_slider->value());
    status_(QStringLiteral("恢复播放：%1").arg(QFileInfo(path).fileName()), 3000);
}

void PlaybackController::play_stream(const QString &address)
{
    session_->set_video_address(address);
    video_->play(address);
    video_->set_volume(w_.volume_slider->value());
}

// The statistics have their own try block, so a failure there still lets a local file reach the
// recent list. Streams are left out of that list.
void PlaybackController::record_video_opened(const QString &path, const QString &display_name, bool local)
{
    try {
        stats::record_video_started(display_name);
    } catch (...) {
        log_error(QStringLiteral("[Stats] 记录视频失败：") + current_exception_message());
    }
    if (local)
        add_recent_video(path);
}

void PlaybackController::save_last_state()
{
    try {
        // Before the length is known the player has not sought yet: the position still
        // waiting to be restored is the true one, not the 0 the player reports.
        double position = video_->current_time();
        if (pending_seek_position_ > 0 && duration_ <= 0)
            position = pending_seek_position_;
        // Paths come from the session, so it must already hold the video that is to be remembered.
        // A negative position is stored as 0.
        update_settings([&](Settings &s) {
            s["last_video_path"] = session_->video_path().toStdString();
            s["last_video_position"] = std::max(0.0, position);
            s["last_en_subtitle_path"] = session_->en_subtitle_path().toStdString();
            s["last_zh_subtitle_path"] = session_->zh_subtitle_path().toStdString();
        });
    } catch (...) {
    }
}

// The slider counts in thousandths of the length: 150 s of a 600 s video gives 150 / 600 * 1000 =
// 250. During a drag it is left alone so that it doesn't jump from under the pointer, while the
// label and the session still follow the player.
void PlaybackController::on_position_changed(double pos)
{
    if (duration_ > 0 && !slider_dragging_)
        w_.slider->setValue(int(pos / duration_ * 1000));
    update_time_label(pos, duration_);
    session_->set_position(pos);
}

void PlaybackController::on_duration_changed(double dur)
{
    duration_ = dur;
    update_time_label(video_->current_time(), dur);
    // Done once per video: the value is cleared after the seek, because a later length report
    // would otherwise pull the playhead back. A length of 0 leaves the seek waiting.
    if (pending_seek_position_ > 0 && dur > 0) {
        video_->seek(pending_seek_position_);
        pending_seek_position_ = 0.0;
    }
    if (pending_auto_fit_ && dur > 0) {
        pending_auto_fit_ = false;
        // A new token ends any polling still running from an earlier fit, so only one chain goes
        // on.
        ++auto_fit_token_;
        apply_default_fit_when_ready(auto_fit_token_, 0);
    }
}

void PlaybackController::on_paused_changed(bool paused)
{
    w_.play_button->setText(paused ? QStringLiteral("播放") : QStringLiteral("暂停"));
    Q_EMIT paused_changed(paused);
}

// Reverses the scale of on_position_changed: 250 in a 600 s video seeks to 150 s. With an unknown
// length the drag still ends and seeking is still emitted, but the player isn't moved.
void PlaybackController::seek_from_slider(int value)
{
    slider_dragging_ = false;
    Q_EMIT seeking();
    if (duration_ > 0)
        video_->seek(value / 1000.0 * duration_);
}

void PlaybackController::update_time_label(double pos, double dur)
{
    w_.time_label->setText(playback::_fmt(pos) + QStringLiteral(" / ") + playback::_fmt(dur));
}

void PlaybackController::on_volume_changed(int value)
{
    video_->set_volume(value);
    update_volume_icon(value);
}

void PlaybackController::update_volume_icon(int value)
{
    const bool muted = value == 0;
    // The property lets eventFilter tell whether the button is muted without working it out again.
    w_.volume_button->setProperty("is_muted", muted);
    const QString name =
        muted ? QStringLiteral("X") : (volume_hovered_ ? QStringLiteral("1") : QStringLiteral("0"));
    w_.volume_button->setIcon(QIcon(QStringLiteral(":/assets/%1.png").arg(name)));
}

// Swaps the icon as the pointer enters or leaves the volume button. The muted icon has no hover
// form, so these events are skipped while muted. The event is passed on, so the button still
// reacts as usual.
bool PlaybackController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == w_.volume_button && !w_.volume_button->property("is_muted").toBool()
        && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        volume_hovered_ = event->type() == QEvent::Enter;
        update_volume_icon(w_.volume_slider->value());
    }
    return QObject::eventFilter(watched, event);
}

// Works through the slider alone: its valueChanged signal leads to on_volume_changed, which sets
// the player and the icon. Muting at 35 stores 35 and brings it back. Muting at 5 comes back as
// 10, the lowest volume restored, so that unmuting can be heard.
void PlaybackController::toggle_mute()
{
    const int volume = w_.volume_slider->value();
    if (volume > 0) {
        volume_before_mute_ = volume;
        w_.volume_slider->setValue(0);
    } else {
        w_.volume_slider->setValue(std::max(volume_before_mute_, 10));
    }
}

void PlaybackController::apply_speed(const QString &text)
{
    bool ok = false;
    // remove changes the string in place, hence the copy. "1.25x" becomes 1.25, while text that
    // isn't a positive number leaves the speed as it was.
    const double rate = QString(text).remove(QLatin1Char('x')).toDouble(&ok);
    if (ok && rate > 0)
        video_->set_speed(rate);
}

// Moves the combo box one entry on, and its currentTextChanged signal then calls apply_speed. At
// the last entry nothing happens, so the speed doesn't wrap round.
void PlaybackController::speed_up()
{
    QComboBox *combo = w_.speed_combo;
    if (combo->currentIndex() < combo->count() - 1)
        combo->setCurrentIndex(combo->currentIndex() + 1);
}

void PlaybackController::speed_down()
{
    QComboBox *combo = w_.speed_combo;
    if (combo->currentIndex() > 0)
        combo->setCurrentIndex(combo->currentIndex() - 1);
}

void PlaybackController::apply_scale(double factor)
{
    // Makes a fit that is still polling give up, so the automatic default doesn't overwrite the
    // scale just chosen.
    ++auto_fit_token_;
    video_->set_scale(playback::clamp_scale(factor));
}

void PlaybackController::apply_aspect(const QString &choice)
{
    ++auto_fit_token_;
    video_->set_aspect_ratio(playback::aspect_for_choice(choice, video_->width(), video_->height()));
}

// Asks every 50 ms whether the picture is up, and after 60 tries, about 3 seconds, fits anyway.
// Waiting on timers keeps the window responsive. A call whose token is out of date stops the
// chain.
void PlaybackController::apply_default_fit_when_ready(int token, int tries)
{
    if (token != auto_fit_token_)
        return;
    const bool ready = video_->vout_ready();
    if (!ready && tries < 60) {
        QTimer::singleShot(50, this,
                           [this, token, tries] { apply_default_fit_when_ready(token, tries + 1); });
        return;
    }
    log_info(ready ? QStringLiteral("[Player] 视频画面已就绪")
                   : QStringLiteral("[Player] 等待视频画面超时，仍按默认方式适配"));
    apply_default_fit();
}

void PlaybackController::apply_default_fit()
{
    video_->fit_window();
    // The player's own fit comes first; the window is measured 120 ms later from the event loop.
    QTimer::singleShot(120, this, [this] { fit_window_to_video(0); });
}

void PlaybackController::fit_window_to_video(int pass)
{
    // A maximized or full-screen window keeps its size. This is tested on each pass, since the
    // learner may have changed the window between the timers.
    if (window_->isMaximized() || window_->isFullScreen() || video_fullscreen_())
        return;
    QScreen *screen = window_->screen();
    if (!screen)
        return;
    playback::FitInput in;
    in.window = window_->size();
    in.video_area = w_.video_area->size();
    in.dar = video_->video_aspect();
    in.available = screen->availableGeometry().size();
    in.minimum = window_->minimumSize();
    // Works from the sizes of the moment. An empty result means there is nothing to resize to, and
    // it also ends the passes.
    const auto fitted = playback::fit_window_size(in);
    if (!fitted)
        return;
    window_->resize(*fitted);
    // Once the layout has settled after the resize, a second pass measures again and corrects what
    // is left. Pass 1 schedules nothing, so the window can't go on resizing itself.
    if (pass == 0)
        QTimer::singleShot(80, this, [this] { fit_window_to_video(1); });
}

// Adds a full 5 seconds if the video is playing at the moment of the tick, whatever happened in
// between. An exception is logged here because it must not leave a slot run by the event loop.
void PlaybackController::on_watch_tick()
{
    if (!session_->has_video() || !video_->is_playing())
        return;
    try {
        stats::add_watch_seconds(5);
    } catch (...) {
        log_error(QStringLiteral("[Stats] 记录观看时长失败：") + current_exception_message());
    }
}

void PlaybackController::take_screenshot()
{
    const QString folder = pictures_dir() + QStringLiteral("/澄屿英语");
    const QString path =
        folder
        + QStringLiteral("/snapshot_%1.png").arg(QTime::currentTime().toString(QStringLiteral("HHmmss")));
    // mkpath also succeeds when the folder exists already. If it fails, no snapshot is tried and
    // the failure message appears.
    if (QDir().mkpath(folder) && video_->take_snapshot(path))
        status_(QStringLiteral("截图已保存：%1").arg(path), 3000);
    else
        status_(QStringLiteral("截图失败"), 3000);
}
