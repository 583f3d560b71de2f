#pragma once

// Live subtitles, the recognition side: the video's time axis cut into 3-second segments,
// five of them to a 15-second window. A window's audio is extracted, recognised in one call,
// its sentences spread over the window's segments by their timing, translated, and every
// segment cached, so the schedule (the main window's live slice) only asks what is known.
// Only audio around the playback position is ever extracted.

#include "recognition/recognition_local.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace live_subtitles {

inline constexpr double SEGMENT_SECONDS = 3.0;
inline constexpr int SEGMENTS_PER_WINDOW = 5;
inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int MAX_FAILURES = 3;
// A window whose loudest sample stays below this (about -50 dBFS) holds no speech. The built-in
// recogniser makes a word up out of digital silence, and that word would stand on screen for
// the whole window.
inline constexpr float SILENCE_PEAK = 0.003f;

// What the manager calls out to. Every member has a working default (ffmpeg, the recognition
// front, the translation fallback chain, the settings); tests put in fakes.
struct Services {
    // Writes [start, end] seconds of `source` as 16 kHz mono 16-bit WAV; throws on failure.
    std::function<void(const QString &source, double start, double end, const QString &wav)> extract;
    // Whole-window recognition with sentence timing by a local engine (local, builtin, whisper).
    std::function<TimedResult(const QString &engine, const std::vector<float> &samples)> transcribe;
    // One segment's text from the online engine; throws on failure.
    std::function<QString(const std::vector<float> &samples)> recognize;
    // English → Chinese; empty on failure, never throws.
    std::function<QString(const QString &english)> translate;
    // The speech_engine setting as the recognition front reads it.
    std::function<QString()> engine;
    // Whether a window can be recognised locally after an online failure.
    std::function<bool()> local_available;
    // The pause between two extraction attempts.
    std::function<void(int ms)> wait;
};

Services default_services();

// Engines that run on this machine and give sentence timing; any other is an online service.
bool is_local_engine(const QString &engine);

struct Line {
    int segment = 0;
    QString english;
    QString chinese;
    bool operator==(const Line &) const = default;
};
using Lines = QList<Line>;

} // namespace live_subtitles

class LiveSubtitleManager {
public:
    // Throws AppError "视频路径无效" for an empty source and "视频文件不存在：{source}" for a
    // local file that does not exist.
    LiveSubtitleManager(const QString &source, double duration,
                        live_subtitles::Services services = live_subtitles::default_services());

    const QString &source() const { return source_; }
    bool is_network() const { return network_; }
    double duration() const { return duration_; }

    static int segment_index(double t);
    std::pair<double, double> segment_range(int index) const;
    static int window_index_of_segment(int index);
    std::pair<double, double> window_range(int window) const;
    QList<int> window_segments(int window) const;

    // Blocking, for background threads. Empty: nothing decided yet (ask again later).
    live_subtitles::Lines recognize_window(int window);

    std::optional<std::pair<QString, QString>> get_subtitle(double t) const;
    bool window_cached(int window) const;

    bool online_broken() const { return online_broken_; }
    int failures(int window) const;
    // The last recognition failure, for the log; nothing on screen reads it.
    QString last_error() const;

private:
    live_subtitles::Lines recognize_samples(int window, const std::vector<float> &samples);
    std::optional<live_subtitles::Lines> recognize_local(int window, const QString &engine,
                                                         const std::vector<float> &samples);
    std::optional<live_subtitles::Lines> recognize_online(int window, const std::vector<float> &samples);
    bool extract_with_retry(double start, double end, const QString &wav);
    live_subtitles::Lines count_failure(int window);
    live_subtitles::Lines cache_lines(const live_subtitles::Lines &lines);
    live_subtitles::Lines cache_empty(int window);
    std::atomic<int> &failure_slot(int window);
    void set_error(const QString &text);
    QString temp_wav_path(int window) const;

    QString source_;
    bool network_ = false;
    double duration_ = 0.0;
    live_subtitles::Services services_;

    mutable QMutex mutex_; // the cache, the failure slots' map and the error text
    std::map<int, std::pair<QString, QString>> cache_;
    std::map<int, std::unique_ptr<std::atomic<int>>> failures_;
    QString last_error_;
    std::atomic<bool> online_broken_{false};
};
