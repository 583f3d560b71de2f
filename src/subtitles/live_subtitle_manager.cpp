#include "subtitles/live_subtitle_manager.h"

#include "learning/translation/translation_engine.h"
#include "models/model_registry.h"
#include "recognition/audio_samples.h"
#include "recognition/recognition_builtin.h"
#include "recognition/speech_recognition.h"
#include "utils/app_error.h"
#include "utils/ffmpeg_tool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace live_subtitles;

namespace {

void live_log(const QString &text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

constexpr int LIVE_MIN_SAMPLES = int(SAMPLE_RATE * 0.2);

bool live_is_silent(const std::vector<float> &samples)
{
    return std::none_of(samples.begin(), samples.end(), [](float v) { return std::abs(v) >= SILENCE_PEAK; });
}

} // namespace

namespace live_subtitles {

Services default_services()
{
    Services s;
    s.extract = [](const QString &source, double start, double end, const QString &wav) {
        extract_audio_window(source, start, end, wav);
    };
    s.transcribe = [](const QString &engine, const std::vector<float> &samples) {
        return speech_recognition::transcribe_array_with(engine, samples, SAMPLE_RATE);
    };
    s.recognize = [](const std::vector<float> &samples) {
        return speech_recognition::recognize_array(samples, SAMPLE_RATE);
    };
    s.translate = [](const QString &english) {
        return translation_engine::translate_with_fallback(english, QStringLiteral("en"),
                                                           QStringLiteral("zh"));
    };
    s.engine = [] { return speech_recognition::current_engine(); };
    // The built-in recogniser stands in for a missing Whisper model.
    s.local_available = [] {
        if (model_registry::is_whisper_installed())
            return true;
        builtin_recognizer::check_model();
        return true;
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

int LiveSubtitleManager::window_index_of_segment(int index)
{
    return int(std::floor(double(index) / SEGMENTS_PER_WINDOW));
}

std::pair<double, double> LiveSubtitleManager::window_range(int window) const
{
    const double start = window * SEGMENT_SECONDS * SEGMENTS_PER_WINDOW;
    return {start, std::min(start + SEGMENT_SECONDS * SEGMENTS_PER_WINDOW, duration_)};
}

QList<int> LiveSubtitleManager::window_segments(int window) const
{
    QList<int> out;
    const double end = window_range(window).second;
    for (int k = 0; k < SEGMENTS_PER_WINDOW; ++k) {
        const int index = window * SEGMENTS_PER_WINDOW + k;
        if (index * SEGMENT_SECONDS >= end)
            break;
        out.append(index);
    }
    return out;
}

std::optional<std::pair<QString, QString>> LiveSubtitleManager::get_subtitle(double t) const
{
    QMutexLocker lock(&mutex_);
    const auto it = cache_.find(segment_index(t));
    if (it == cache_.end())
        return std::nullopt;
    return it->second;
}

bool LiveSubtitleManager::window_cached(int window) const
{
    const QList<int> segments = window_segments(window);
    QMutexLocker lock(&mutex_);
    return std::all_of(segments.begin(), segments.end(), [this](int i) { return cache_.count(i) > 0; });
}

std::atomic<int> &LiveSubtitleManager::failure_slot(int window)
{
    // The map itself is guarded; the count in it is an atomic the window threads share.
    QMutexLocker lock(&mutex_);
    auto &slot = failures_[window];
    if (!slot)
        slot = std::make_unique<std::atomic<int>>(0);
    return *slot;
}

int LiveSubtitleManager::failures(int window) const
{
    QMutexLocker lock(&mutex_);
    const auto it = failures_.find(window);
    return it == failures_.end() ? 0 : it->second->load();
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

Lines LiveSubtitleManager::cache_lines(const Lines &lines)
{
    QMutexLocker lock(&mutex_);
    for (const Line &line : lines)
        cache_[line.segment] = {line.english, line.chinese};
    return lines;
}

Lines LiveSubtitleManager::cache_empty(int window)
{
    Lines lines;
    for (int index : window_segments(window))
        lines.append({index, {}, {}});
    return cache_lines(lines);
}

Lines LiveSubtitleManager::count_failure(int window)
{
    // A stretch that keeps failing is given up as silent, so it is not extracted again on
    // every refresh.
    if (failure_slot(window).fetch_add(1) + 1 >= MAX_FAILURES)
        return cache_empty(window);
    return {};
}

QString LiveSubtitleManager::temp_wav_path(int window) const
{
    const QString name = QStringLiteral("corvane_live_%1_XXXXXX.wav").arg(window);
    QStringList folders;
    if (!network_)
        folders << QFileInfo(source_).absolutePath();
    folders << QDir::tempPath();
    for (const QString &folder : folders) {
        QTemporaryFile file(QDir(folder).filePath(name));
        file.setAutoRemove(false);
        if (file.open())
            return file.fileName();
    }
    return {};
}

bool LiveSubtitleManager::extract_with_retry(double start, double end, const QString &wav)
{
    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            services_.extract(source_, start, end, wav);
            if (QFileInfo(wav).size() > 0)
                return true;
        } catch (...) {
            live_log(QStringLiteral("[LiveSubtitle] 音频提取失败（第 %1 次）: %2")
                         .arg(attempt)
                         .arg(current_exception_message()));
        }
        services_.wait(800);
    }
    return false;
}

Lines LiveSubtitleManager::recognize_window(int window)
{
    const QList<int> segments = window_segments(window);
    if (segments.isEmpty())
        return {};
    const auto [start, end] = window_range(window);
    const QString wav = temp_wav_path(window);
    if (wav.isEmpty())
        return count_failure(window);
    struct Remove {
        QString path;
        ~Remove() { QFile::remove(path); }
    } remove{wav};
    if (!extract_with_retry(start, end, wav))
        return count_failure(window);
    std::vector<float> samples;
    try {
        samples = audio_samples::read_wav_file(wav).samples;
    } catch (...) {
        live_log(QStringLiteral("[LiveSubtitle] 读取 WAV 失败: %1").arg(current_exception_message()));
        return count_failure(window);
    }
    if (int(samples.size()) < LIVE_MIN_SAMPLES || live_is_silent(samples))
        return cache_empty(window);
    return recognize_samples(window, samples);
}

Lines LiveSubtitleManager::recognize_samples(int window, const std::vector<float> &samples)
{
    // After an online failure the local engine answers, whichever local recogniser it finds.
    const QString engine = online_broken_ ? QStringLiteral("local") : services_.engine();
    const std::optional<Lines> lines = is_local_engine(engine) ? recognize_local(window, engine, samples)
                                                               : recognize_online(window, samples);
    if (!lines)
        return count_failure(window);
    failure_slot(window).store(0);
    return *lines;
}

std::optional<Lines> LiveSubtitleManager::recognize_local(int window, const QString &engine,
                                                          const std::vector<float> &samples)
{
    TimedResult result;
    try {
        result = services_.transcribe(engine, samples);
    } catch (...) {
        const QString message = current_exception_message();
        live_log(QStringLiteral("[LiveSubtitle] 识别失败: %1").arg(message));
        set_error(message);
        return std::nullopt;
    }
    const auto [start, end] = window_range(window);
    QList<RecognitionSegment> sentences = result.segments;
    if (sentences.isEmpty() && !result.text.trimmed().isEmpty())
        sentences.append({0.0, end - start, result.text.trimmed()});

    const QList<int> segments = window_segments(window);
    std::map<int, QString> text_of;
    std::map<QString, QString> translated;
    for (const RecognitionSegment &s : sentences) {
        const QString text = s.text.trimmed();
        if (text.isEmpty())
            continue;
        const int first = std::max(0, int(std::floor(s.start / SEGMENT_SECONDS)));
        const int last = std::min(SEGMENTS_PER_WINDOW - 1,
                                  int(std::floor(std::max(s.end - 0.001, 0.0) / SEGMENT_SECONDS)));
        for (int k = first; k <= last; ++k) {
            const int index = window * SEGMENTS_PER_WINDOW + k;
            if (!segments.contains(index) || text_of.count(index))
                continue; // where two sentences touch a segment, the earlier keeps it
            text_of[index] = text;
            if (!translated.count(text))
                translated[text] = services_.translate(text);
        }
    }
    Lines lines;
    for (int index : segments) {
        const QString text = text_of.count(index) ? text_of[index] : QString();
        lines.append({index, text, text.isEmpty() ? QString() : translated[text]});
    }
    return cache_lines(lines);
}

std::optional<Lines> LiveSubtitleManager::recognize_online(int window, const std::vector<float> &samples)
{
    const double window_start = window_range(window).first;
    Lines lines;
    for (int index : window_segments(window)) {
        const auto [s, e] = segment_range(index);
        const size_t from = std::min(samples.size(), size_t((s - window_start) * SAMPLE_RATE));
        const size_t to = std::clamp(size_t((e - window_start) * SAMPLE_RATE), from, samples.size());
        QString english;
        if (int(to - from) >= LIVE_MIN_SAMPLES) {
            try {
                english =
                    services_.recognize(std::vector<float>(samples.begin() + from, samples.begin() + to))
                        .trimmed();
            } catch (...) {
                // Services abroad can vanish at any moment behind a blocking network: from the
                // first failure on, this manager recognises locally.
                live_log(QStringLiteral("[LiveSubtitle] 在线识别失败（%1），本窗起改用本地 Whisper 兜底")
                             .arg(current_exception_message()));
                online_broken_ = true;
                bool available = false;
                try {
                    available = services_.local_available();
                } catch (...) {
                }
                if (!available) {
                    set_error(QStringLiteral("在线识别失败，且未安装本地 Whisper 模型，无法回落兜底"));
                    return std::nullopt;
                }
                return recognize_local(window, QStringLiteral("local"), samples);
            }
        }
        lines.append({index, english, english.isEmpty() ? QString() : services_.translate(english)});
    }
    return cache_lines(lines);
}
