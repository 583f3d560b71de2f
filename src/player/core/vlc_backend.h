#pragma once

#include "player/core/player_backend.h"

#include <QObject>

#include <atomic>
#include <cstdarg>
#include <memory>

struct libvlc_instance_t;
struct libvlc_media_player_t;
struct vlc_log_t; // libvlc_log_t

// One libVLC message as runtime.log should record it: errors on standard error (ERROR
// records), warnings on standard output (INFO records, marked "warning:"), lower levels
// dropped. `tag` names the instance ("VLC", "VLC audio"). Safe on libVLC's threads.
void record_vlc_message(const char *tag, int level, const char *text);

// One libVLC instance and one media player, owned together. Created on the GUI thread and
// used only from it; libVLC's log goes to the standard streams (and so to runtime.log).
class VlcBackend : public PlayerBackend {
public:
    // Throws AppError when libVLC cannot be started.
    VlcBackend();
    ~VlcBackend() override;
    VlcBackend(const VlcBackend &) = delete;
    VlcBackend &operator=(const VlcBackend &) = delete;

    // The instance options: the fixed ones plus CORVANE_VLC_OPTIONS (space-separated), which
    // headless runs use for "--vout=dummy --aout=dummy".
    static QStringList instance_options();
    // A libVLC instance started with these options; nullptr when libVLC cannot start.
    static libvlc_instance_t *new_instance(const QStringList &options);

    void open(const QString &address, const QStringList &media_options) override;
    void bind_window(quint64 window_id) override;
    void play() override;
    void set_pause(bool paused) override;
    void toggle_pause() override;
    void stop() override;
    bool is_playing() const override;
    bool has_ended() const override;
    int64_t time_ms() const override;
    int64_t length_ms() const override;
    void set_time_ms(int64_t ms) override;
    float rate() const override;
    void set_rate(float rate) override;
    void set_volume(int volume) override;
    bool is_muted() const override;
    void set_mute(bool muted) override;
    int vout_count() const override;
    bool video_size(unsigned &width, unsigned &height) const override;
    void set_scale(float scale) override;
    void set_aspect_ratio(const QByteArray &ratio) override;
    void set_crop_geometry(const QByteArray &geometry) override;
    bool take_snapshot(const QString &path) override;
    TrackList subtitle_tracks() const override;
    TrackList audio_tracks() const override;
    int current_subtitle_track() const override;
    int current_audio_track() const override;
    void set_subtitle_track(int id) override;
    void set_audio_track(int id) override;
    void on_no_audio_output(std::function<void()> handler) override;

private:
    static void log_callback(void *self, int level, const vlc_log_t *, const char *fmt, va_list args);
    void note_log_message(int level, const char *text); // on libVLC's threads
    void play_silently();                               // on the GUI thread

    // Queued calls from libVLC's threads run against this object, so none outlives the backend.
    std::unique_ptr<QObject> gui_context_ = std::make_unique<QObject>();
    std::atomic<bool> audio_output_failed_{false};
    std::function<void()> no_audio_output_;
    libvlc_instance_t *instance_ = nullptr;
    libvlc_media_player_t *player_ = nullptr;
};
