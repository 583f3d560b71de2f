#pragma once

// Live subtitles, the recognition side. Recognition follows playback in windows: the first one
// after switching on (or after a seek) is short and starts a little before the playing position,
// so speech already under way is heard and its line comes quickly; each later window continues
// where the covered stretch ends, a few seconds ahead of playback. A window's audio is
// extracted, recognised in one call and its sentences kept with their own times, translated, so
// a line is on screen from its speech's start to its end. Only audio around the playback
// position is ever extracted.

#include "recognition/recognition_local.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace live_subtitles {

// The grid sentence stepping walks while live subtitles are on.
inline constexpr double SEGMENT_SECONDS = 3.0;
// The first window after switching on or a seek: heard from LEAD_IN before the playing position
// to FIRST_WINDOW after it.
inline constexpr double LEAD_IN_SECONDS = 2.0;
inline constexpr double FIRST_WINDOW_SECONDS = 4.0;
// Every later window, and how far ahead of playback recognition keeps.
inline constexpr double WINDOW_SECONDS = 8.0;
inline constexpr double AHEAD_SECONDS = 12.0;
// A sentence ending this close to its window's end may go on after it: it is heard again,
// whole, with the next window.
inline constexpr double OPEN_END_SECONDS = 0.3;
inline constexpr int SAMPLE_RATE = 16000;
inline constexpr int MAX_FAILURES = 3;

// What the manager calls out to. Every member has a working default (ffmpeg, the recognition
// front, the translation fallback chain, the settings); tests put in fakes.
struct Services {
    // Writes [start, end] seconds of `source` as 16 kHz mono 16-bit WAV; throws on failure.
    std::function<void(const QString &source, double start, double end, const QString &wav)> extract;
    // Whole-window recognition with sentence timing by a local engine (local, builtin, whisper),
    // with the lighter decoding meant for following playback.
    std::function<TimedResult(const QString &engine, const std::vector<float> &samples)> transcribe;
    // A piece's text from the online engine; throws on failure.
    std::function<QString(const std::vector<float> &samples)> recognize;
    // English → Chinese; throws AppError when no translation engine could answer.
    std::function<QString(const QString &english)> translate;
    // The speech_engine setting as the recognition front reads it.
    std::function<QString()> engine;
    // Throws AppError saying why the local engine (local, builtin, whisper) cannot run here.
    std::function<void(const QString &engine)> check_local;
    // Loads the local engine's model ahead of the first window; failures are left to it.
    std::function<void(const QString &engine)> prepare;
    // The pause between two extraction attempts.
    std::function<void(int ms)> wait;
};

Services default_services();

// Engines that run on this machine and give sentence timing; any other is an online service.
bool is_local_engine(const QString &engine);

// A recognised sentence, in seconds of the video.
struct Line {
    double start = 0;
    double end = 0;
    QString english;
    QString chinese;
    bool operator==(const Line &) const = default;
};
using Lines = QList<Line>;

struct Span {
    double start = 0;
    double end = 0;
    bool operator==(const Span &) const = default;
};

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

    // The window to recognise next for playback at `t`, marked as being worked on until
    // recognize_window answers for it; nothing when all that is needed is known or under way,
    // or once stopped.
    std::optional<live_subtitles::Span> claim_window(double t);
    // Blocking, for background threads; call once per claimed window. The lines it decided,
    // or nothing when it failed (the window may be claimed again).
    std::optional<live_subtitles::Lines> recognize_window(live_subtitles::Span window);

    // Blocking, for a background thread started with the first window: the recogniser's model
    // loads while that window's audio is extracted.
    void prepare();

    // The line whose speech is under `t`.
    std::optional<live_subtitles::Line> line_at(double t) const;
    bool covered(double t) const;
    // Every line decided so far, in time order.
    live_subtitles::Lines lines() const;

    // Why live subtitles cannot work here (no model, the audio cannot be fetched): recognition
    // has stopped for good.
    std::optional<QString> stopped() const;
    // Why the Chinese lines cannot come; once set, translation is not asked again.
    std::optional<QString> translation_failure() const;
    bool online_broken() const { return online_broken_; }
    int failures(double window_start) const;
    // The last recognition failure, for the log.
    QString last_error() const;

private:
    std::optional<live_subtitles::Lines> recognize_samples(live_subtitles::Span window,
                                                           const std::vector<float> &samples);
    std::optional<TimedResult> transcribe_local(const QString &engine, const std::vector<float> &samples);
    std::optional<TimedResult> transcribe_online(live_subtitles::Span window,
                                                 const std::vector<float> &samples);
    std::optional<QString> extract_with_retry(live_subtitles::Span window, const QString &wav);
    std::optional<live_subtitles::Lines> fail(live_subtitles::Span window);
    live_subtitles::Lines commit(live_subtitles::Span window, const TimedResult &result);
    void release(live_subtitles::Span window, std::optional<double> covered_to);
    QString translate(const QString &english);
    void stop(const QString &reason);
    void set_error(const QString &text);

    QString source_;
    bool network_ = false;
    double duration_ = 0.0;
    live_subtitles::Services services_;

    mutable QMutex mutex_;                         // everything below but the atomic
    std::map<double, live_subtitles::Line> lines_; // by start
    std::map<double, double> covered_;             // decided stretches, start → end, disjoint
    std::map<double, double> claimed_;             // windows being worked on
    std::map<double, int> failures_;               // by window start
    std::map<QString, QString> translated_;
    std::optional<QString> stopped_;
    std::optional<QString> translation_failure_;
    QString last_error_;
    std::atomic<bool> online_broken_{false};
};
