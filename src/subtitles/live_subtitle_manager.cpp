#include "subtitles/live_subtitle_manager.h"

#include "audio/level.h"
#include "audio/wav.h"
#include "learning/translation/translation_engine.h"
#include "models/model_registry.h"
#include "recognition/recognition_builtin.h"
#include "recognition/speech_recognition.h"
#include "utils/app_error.h"
#include "utils/app_temp.h"
#include "utils/ffmpeg_tool.h"
#include "utils/runtime_log.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace live_subtitles;

namespace {

constexpr int LIVE_MIN_SAMPLES = int(SAMPLE_RATE * 0.2);
// Two stretches closer than this are one; a window shorter than this is not worth asking for.
constexpr double TOUCH_SECONDS = 0.05;
// A sentence starting this late in its window can be held back for the next one.
constexpr double HOLD_BACK_MIN_START = 0.5;

using Stretches = std::vector<std::pair<double, double>>;

// The decided and the claimed stretches together, in order, touching ones joined.
Stretches joined(const std::map<double, double> &a, const std::map<double, double> &b)
{
    Stretches all(a.begin(), a.end());
    all.insert(all.end(), b.begin(), b.end());
    std::sort(all.begin(), all.end());
    Stretches out;
    for (const auto &s : all) {
        if (!out.empty() && s.first <= out.back().second + TOUCH_SECONDS)
            out.back().second = std::max(out.back().second, s.second);
        else
            out.push_back(s);
    }
    return out;
}

void add_stretch(std::map<double, double> &stretches, double start, double end)
{
    if (end <= start)
        return;
    auto it = stretches.upper_bound(start);
    if (it != stretches.begin() && std::prev(it)->second >= start - TOUCH_SECONDS)
        --it;
    while (it != stretches.end() && it->first <= end + TOUCH_SECONDS) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = stretches.erase(it);
    }
    stretches[start] = end;
}

} // namespace

namespace live_subtitles {

Services default_services()
{
    Services s;
    s.extract = [](const QString &source, double start, double end, const QString &wav) {
        extract_audio_window(source, start, end, wav);
    };
    // Following playback, the built-in recogniser decodes lighter than for a whole film's
    // subtitles, so it keeps ahead on a busy machine.
    s.transcribe = [](const QString &engine, const std::vector<float> &samples) {
        const QString e = engine.trimmed().toLower();
        if (e == QLatin1String("builtin")
            || (e != QLatin1String("whisper") && !model_registry::is_whisper_installed()))
            return builtin_recognizer::transcribe_array(samples, SAMPLE_RATE,
                                                        builtin_recognizer::Purpose::Live);
        return speech_recognition::transcribe_array_with(engine, samples, SAMPLE_RATE);
    };
    s.recognize = [](const std::vector<float> &samples) {
        return speech_recognition::recognize_array(samples, SAMPLE_RATE);
    };
    s.translate = [](const QString &english) {
        const auto outcome = translation_engine::translate_with_fallback_outcome(english);
        if (!outcome.ok)
            throw AppError(outcome.last_error.isEmpty() ? QStringLiteral("没有可用的翻译引擎")
                                                        : outcome.last_error);
        return outcome.text;
    };
    s.engine = [] { return speech_recognition::current_engine(); };
    s.check_local = [](const QString &engine) {
        const QString e = engine.trimmed().toLower();
        if (e == QLatin1String("whisper")) {
            if (!model_registry::is_whisper_installed())
                throw AppError(QStringLiteral("未下载 Whisper 语音识别模型"));
            return;
        }
        // The local engine answers with the built-in recogniser when Whisper is missing.
        if (e != QLatin1String("builtin") && model_registry::is_whisper_installed())
            return;
        builtin_recognizer::check_model();
    };
    s.prepare = [](const QString &engine) {
        const QString e = engine.trimmed().toLower();
        if (e == QLatin1String("builtin")
            || (e == QLatin1String("local") && !model_registry::is_whisper_installed()))
            builtin_recognizer::prepare(builtin_recognizer::Purpose::Live);
    };
    s.wait = [](int ms) { QThread::msleep(ms); };
    return s;
}

bool is_local_engine(const QString &engine)
{
    const QString e = engine.trimmed().toLower();
    return e.isEmpty() || e == QLatin1String("local") || e == QLatin1String("builtin")
           || e == QLatin1String("whisper");
}

} // namespace live_subtitles

LiveSubtitleManager::LiveSubtitleManager(const QString &source, double duration, Services services)
    : source_(source), duration_(std::max(0.0, duration)), services_(std::move(services))
{
    if (source.trimmed().isEmpty())
        throw AppError(QStringLiteral("视频路径无效"));
    network_ = source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"));
    if (!network_ && !QFileInfo::exists(source))
        throw AppError(QStringLiteral("视频文件不存在：%1").arg(source));
}

int LiveSubtitleManager::segment_index(double t) { return int(std::floor(t / SEGMENT_SECONDS)); }

std::pair<double, double> LiveSubtitleManager::segment_range(int index) const
{
    const double start = index * SEGMENT_SECONDS;
    return {start, std::min(start + SEGMENT_SECONDS, duration_)};
}

std::optional<Span> LiveSubtitleManager::claim_window(double t)
{
    QMutexLocker lock(&mutex_);
    t = std::clamp(t, 0.0, duration_);
    if (stopped_ || t >= duration_ - TOUCH_SECONDS)
        return std::nullopt;
    const Stretches known = joined(covered_, claimed_);
    const auto holding = std::find_if(known.begin(), known.end(), [t](const auto &s) {
        return s.first <= t + TOUCH_SECONDS && t < s.second;
    });
    Span span;
    if (holding != known.end()) {
        // Playback is inside what is known: continue where it ends, while that is near enough.
        if (holding->second >= std::min(duration_, t + AHEAD_SECONDS) - TOUCH_SECONDS)
            return std::nullopt;
        span = {holding->second, std::min(holding->second + WINDOW_SECONDS, duration_)};
    } else {
        // Switched on, or a seek: a short window from just before the playing position, so the
        // speech under way gets its line soon; nothing known is heard twice.
        span = {std::max(0.0, t - LEAD_IN_SECONDS), std::min(t + FIRST_WINDOW_SECONDS, duration_)};
        for (const auto &s : known) {
            if (s.second <= t && s.second > span.start)
                span.start = s.second;
            if (s.first > t && s.first < span.end)
                span.end = s.first;
        }
    }
    for (const auto &s : known) // a later stretch already known ends the window early
        if (s.first > span.start && s.first < span.end)
            span.end = s.first;
    if (span.end - span.start < TOUCH_SECONDS)
        return std::nullopt;
    claimed_[span.start] = span.end;
    return span;
}

std::optional<Line> LiveSubtitleManager::line_at(double t) const
{
    QMutexLocker lock(&mutex_);
    auto it = lines_.upper_bound(t);
    if (it == lines_.begin())
        return std::nullopt;
    --it;
    if (t >= it->second.end)
        return std::nullopt;
    return it->second;
}

void LiveSubtitleManager::prepare()
{
    const QString engine = services_.engine();
    if (!services_.prepare || !is_local_engine(engine))
        return;
    try {
        services_.prepare(engine);
    } catch (...) {
        // The first window meets the same failure and says why.
    }
}

Lines LiveSubtitleManager::lines() const
{
    QMutexLocker lock(&mutex_);
    Lines out;
    for (const auto &entry : lines_)
        out.append(entry.second);
    return out;
}

bool LiveSubtitleManager::covered(double t) const
{
    QMutexLocker lock(&mutex_);
    auto it = covered_.upper_bound(t);
    return it != covered_.begin() && t < std::prev(it)->second;
}

std::optional<QString> LiveSubtitleManager::stopped() const
{
    QMutexLocker lock(&mutex_);
    return stopped_;
}

std::optional<QString> LiveSubtitleManager::translation_failure() const
{
    QMutexLocker lock(&mutex_);
    return translation_failure_;
}

int LiveSubtitleManager::failures(double window_start) const
{
    QMutexLocker lock(&mutex_);
    const auto it = failures_.find(window_start);
    return it == failures_.end() ? 0 : it->second;
}

QString LiveSubtitleManager::last_error() const
{
    QMutexLocker lock(&mutex_);
    return last_error_;
}

void LiveSubtitleManager::set_error(const QString &text)
{
    QMutexLocker lock(&mutex_);
    last_error_ = text;
}

void LiveSubtitleManager::stop(const QString &reason)
{
    log_error(QStringLiteral("[LiveSubtitle] ") + reason);
    QMutexLocker lock(&mutex_);
    if (!stopped_)
        stopped_ = reason;
}

void LiveSubtitleManager::release(Span window, std::optional<double> covered_to)
{
    QMutexLocker lock(&mutex_);
    claimed_.erase(window.start);
    if (covered_to)
        add_stretch(covered_, window.start, *covered_to);
}

std::optional<Lines> LiveSubtitleManager::fail(Span window)
{
    // A stretch that keeps failing is given up as silent, so it is not extracted again on
    // every refresh.
    int count = 0;
    {
        QMutexLocker lock(&mutex_);
        count = ++failures_[window.start];
    }
    if (count < MAX_FAILURES) {
        release(window, std::nullopt);
        return std::nullopt;
    }
    release(window, window.end);
    return Lines{};
}

std::optional<QString> LiveSubtitleManager::extract_with_retry(Span window, const QString &wav)
{
    QString error;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            services_.extract(source_, window.start, window.end, wav);
            if (QFileInfo(wav).size() > 0)
                return std::nullopt;
            error = QStringLiteral("没有得到音频数据");
        } catch (...) {
            error = current_exception_message();
        }
        log_info(QStringLiteral("[LiveSubtitle] 音频提取失败（第 %1 次）: %2").arg(attempt).arg(error));
        if (attempt == 1)
            services_.wait(800);
    }
    return error;
}

std::optional<Lines> LiveSubtitleManager::recognize_window(Span window)
{
    if (stopped()) {
        release(window, std::nullopt);
        return std::nullopt;
    }
    // The program's own temporary folder: emptied at every start, so a crash leaves nothing
    // beside the learner's video.
    QDir().mkpath(app_temp_dir());
    QTemporaryFile wav(app_temp_dir() + QStringLiteral("/corvane_live_XXXXXX.wav"));
    if (!wav.open())
        return fail(window);
    wav.close(); // ffmpeg writes it by name; the object removes it
    if (const auto error = extract_with_retry(window, wav.fileName())) {
        // The source itself is gone (a network video whose server went away): asking again
        // every few seconds would only fill the log.
        stop(QStringLiteral("无法获取视频的音频，实时字幕已停止：%1").arg(*error));
        release(window, std::nullopt);
        return std::nullopt;
    }
    std::vector<float> samples;
    try {
        samples = audio::read_wav_file(wav.fileName()).samples;
    } catch (...) {
        log_info(QStringLiteral("[LiveSubtitle] 读取 WAV 失败: %1").arg(current_exception_message()));
        return fail(window);
    }
    if (int(samples.size()) < LIVE_MIN_SAMPLES || audio::is_silent(samples))
        return commit(window, {});
    return recognize_samples(window, samples);
}

std::optional<Lines> LiveSubtitleManager::recognize_samples(Span window, const std::vector<float> &samples)
{
    // After an online failure the local engine answers, whichever local recogniser it finds.
    const QString engine = online_broken_ ? QStringLiteral("local") : services_.engine();
    const std::optional<TimedResult> result =
        is_local_engine(engine) ? transcribe_local(engine, samples) : transcribe_online(window, samples);
    if (result)
        return commit(window, *result);
    if (!stopped())
        return fail(window);
    release(window, std::nullopt);
    return std::nullopt;
}

std::optional<TimedResult> LiveSubtitleManager::transcribe_local(const QString &engine,
                                                                 const std::vector<float> &samples)
{
    try {
        return services_.transcribe(engine, samples);
    } catch (...) {
        const QString message = current_exception_message();
        log_info(QStringLiteral("[LiveSubtitle] 识别失败: %1").arg(message));
        set_error(message);
    }
    // A failure because the engine cannot run here at all would repeat on every window.
    try {
        services_.check_local(engine);
    } catch (...) {
        stop(QStringLiteral("实时字幕无法识别：%1").arg(current_exception_message()));
    }
    return std::nullopt;
}

std::optional<TimedResult> LiveSubtitleManager::transcribe_online(Span window,
                                                                  const std::vector<float> &samples)
{
    // Online engines give no timing: each 3-second piece is asked alone and its text stands for
    // the piece.
    TimedResult result;
    for (double from = 0; from < window.end - window.start - TOUCH_SECONDS; from += SEGMENT_SECONDS) {
        const double to = std::min(from + SEGMENT_SECONDS, window.end - window.start);
        const size_t a = std::min(samples.size(), size_t(from * SAMPLE_RATE));
        const size_t b = std::clamp(size_t(to * SAMPLE_RATE), a, samples.size());
        if (int(b - a) < LIVE_MIN_SAMPLES)
            continue;
        try {
            const QString text =
                services_.recognize(std::vector<float>(samples.begin() + a, samples.begin() + b)).trimmed();
            if (!text.isEmpty())
                result.segments.append({from, to, text});
        } catch (...) {
            // Services abroad can vanish at any moment behind a blocking network: from the
            // first failure on, this manager recognises locally.
            const QString message = current_exception_message();
            log_info(QStringLiteral("[LiveSubtitle] 在线识别失败（%1），改用本地识别").arg(message));
            online_broken_ = true;
            try {
                services_.check_local(QStringLiteral("local"));
            } catch (...) {
                stop(QStringLiteral("在线识别失败（%1），本机也没有可用的本地识别：%2")
                         .arg(message, current_exception_message()));
                return std::nullopt;
            }
            return transcribe_local(QStringLiteral("local"), samples);
        }
    }
    return result;
}

QString LiveSubtitleManager::translate(const QString &english)
{
    {
        QMutexLocker lock(&mutex_);
        if (translation_failure_)
            return {};
        if (const auto it = translated_.find(english); it != translated_.end())
            return it->second;
    }
    try {
        const QString chinese = services_.translate(english);
        QMutexLocker lock(&mutex_);
        translated_[english] = chinese;
        return chinese;
    } catch (...) {
        // Every engine in the fallback chain already failed: asking again for each line would
        // only fill the log.
        const QString reason =
            QStringLiteral("无法翻译成中文（%1），实时字幕只显示英文").arg(current_exception_message());
        log_info(QStringLiteral("[LiveSubtitle] ") + reason);
        QMutexLocker lock(&mutex_);
        if (!translation_failure_)
            translation_failure_ = reason;
        return {};
    }
}

Lines LiveSubtitleManager::commit(Span window, const TimedResult &result)
{
    QList<RecognitionSegment> sentences = result.segments;
    if (sentences.isEmpty() && !result.text.trimmed().isEmpty())
        sentences.append({0.0, window.end - window.start, result.text.trimmed()});
    Lines lines;
    for (const RecognitionSegment &s : sentences) {
        const QString text = s.text.trimmed();
        const double start = std::clamp(window.start + s.start, window.start, window.end);
        const double end = std::clamp(window.start + s.end, start, window.end);
        if (!text.isEmpty() && end > start)
            lines.append({start, end, text, {}});
    }
    std::sort(lines.begin(), lines.end(), [](const Line &a, const Line &b) { return a.start < b.start; });
    // A sentence running into the window's end may be cut off there: it is heard again, whole,
    // with the next window (unless it fills the window, or the video ends here).
    double covered_to = window.end;
    if (!lines.isEmpty() && window.end < duration_ - TOUCH_SECONDS) {
        const Line &last = lines.last();
        if (last.end >= window.end - OPEN_END_SECONDS && last.start >= window.start + HOLD_BACK_MIN_START) {
            covered_to = last.start;
            lines.removeLast();
        }
    }
    for (Line &line : lines) {
        line.end = std::min(line.end, covered_to);
        line.chinese = translate(line.english);
    }
    {
        QMutexLocker lock(&mutex_);
        for (auto it = lines_.lower_bound(window.start); it != lines_.end() && it->first < covered_to;)
            it = lines_.erase(it);
        for (const Line &line : lines)
            lines_[line.start] = line;
        failures_.erase(window.start);
    }
    release(window, covered_to);
    return lines;
}
