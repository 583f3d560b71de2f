#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QMainWindow;
class QPushButton;
class QSlider;
class StudySession;
class VlcWidget;

// The controls of the control bar that drive the player, and the parts of the session's video
// they decide on.
struct PlaybackWidgets {
    QPushButton *open_button = nullptr;
    QPushButton *play_button = nullptr;
    QSlider *slider = nullptr;
    QLabel *time_label = nullptr;
    QComboBox *speed_combo = nullptr;
    QPushButton *volume_button = nullptr;
    QSlider *volume_slider = nullptr;
    // The area the picture fills; the window is fitted around it.
    QWidget *video_area = nullptr;
};

// Opening and playing videos: position, length, volume, speed, picture scale and aspect, the
// window fitted to a new picture, watch time, snapshots, and the last video of the session.
class PlaybackController : public QObject {
    Q_OBJECT
public:
    // `status` shows a message on the status line for some milliseconds; `video_fullscreen` tells
    // whether the picture fills the screen (the window is not fitted then).
    PlaybackController(QMainWindow *window, StudySession *session, VlcWidget *video, PlaybackWidgets widgets,
                       std::function<void(const QString &, int)> status,
                       std::function<bool()> video_fullscreen);

    // "打开视频" (Ctrl+O).
    QAction *open_action() const { return open_action_; }
    QPushButton *play_button() const { return w_.play_button; }
    QSlider *slider() const { return w_.slider; }
    QLabel *time_label() const { return w_.time_label; }
    QComboBox *speed_combo() const { return w_.speed_combo; }
    QPushButton *volume_button() const { return w_.volume_button; }
    QSlider *volume_slider() const { return w_.volume_slider; }

    void open_video();
    // Plays a file or a resolved stream; `display_name` is the link a network video was opened
    // from. What belonged to the previous video goes.
    void play_video(const QString &path, const QString &display_name);
    // The video of the last session: a local file plays at once, a link waits for its stream
    // (play_stream). Either way it goes to `position` once its length is known.
    void restore_video(const QString &path, double position);
    // The stream a network link resolved to, for the video already open.
    void play_stream(const QString &address);
    // A video asked for at start-up is written down once the window stands.
    void set_opening_at_start(bool on) { opening_at_start_ = on; }
    // Where the video is to go once its length is known (0: nowhere).
    void set_pending_seek(double position) { pending_seek_position_ = position; }
    double pending_seek() const { return pending_seek_position_; }
    double duration() const { return duration_; }
    bool slider_dragging() const { return slider_dragging_; }
    void set_slider_dragging(bool on) { slider_dragging_ = on; }
    // A slider of the program was let go at `value` (per mille of the video).
    void seek_from_slider(int value);
    void save_last_state();
    void stop_timers() { watch_timer_.stop(); }
    bool counting_watch_time() const { return watch_timer_.isActive(); }

    void on_position_changed(double pos);
    void on_duration_changed(double dur);
    void on_paused_changed(bool paused);
    void toggle_mute();
    void apply_speed(const QString &text);
    void speed_up();
    void speed_down();
    void apply_scale(double factor);
    void apply_aspect(const QString &choice);
    void on_watch_tick();
    void take_screenshot();

Q_SIGNALS:
    // A new video: a network one may bring captions of its platform, a local one subtitle files
    // beside it.
    void network_video_started();
    void local_video_started(const QString &path);
    void paused_changed(bool paused);
    // The learner moves the playhead themselves.
    void seeking();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void record_video_opened(const QString &path, const QString &display_name, bool local);
    void update_time_label(double pos, double dur);
    void on_volume_changed(int value);
    void update_volume_icon(int value);
    void apply_default_fit_when_ready(int token, int tries);
    void apply_default_fit();
    void fit_window_to_video(int pass);

    QMainWindow *window_;
    StudySession *session_;
    VlcWidget *video_;
    PlaybackWidgets w_;
    std::function<void(const QString &, int)> status_;
    std::function<bool()> video_fullscreen_;
    QAction *open_action_ = nullptr;
    double pending_seek_position_ = 0.0;
    bool pending_auto_fit_ = false;
    int auto_fit_token_ = 0;
    double duration_ = 0.0;
    bool slider_dragging_ = false;
    int volume_before_mute_ = 80;
    bool volume_hovered_ = false;
    bool opening_at_start_ = false;
    QTimer watch_timer_; // watch time, 5000 ms
};
