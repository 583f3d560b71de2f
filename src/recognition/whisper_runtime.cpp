/*
 * Owns the process's one Whisper model and runs inference on it in two ways. transcribe() works in
 * the context's own state under the caller's hold on whisper_lock(), which also covers loading and
 * the observer. transcribe_own_state() picks up the loaded model through an atomic pointer and
 * serialises on a second mutex, so it can run beside the first. Both use the same parameters and
 * turn the runtime's segments into text and times through collect().
 */
#include "recognition/whisper_runtime.h"

#include "models/model_registry.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"

#include <whisper.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <thread>

namespace whisper_runtime {
namespace {

// Everything below is touched only while whisper_lock() is held.
whisper_context *g_model = nullptr;
// Empty unless set, in which case notify() does nothing.
std::function<void(const InferenceEvent &)> g_observer;

// g_model once loaded, for readers that do not take the lock: it is never freed.
std::atomic<whisper_context *> g_published{nullptr};
// Scoring's own inference state on the model, made on first use and kept like the model.
std::mutex scoring_mutex;
whisper_state *g_scoring_state = nullptr; // under scoring_mutex

// whisper.cpp and ggml report every load step on stderr; only their warnings and errors are
// worth keeping, and they belong in the program's log.
void forward_log(ggml_log_level level, const char *text, void *)
{
    if (level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR)
        log_error(QStringLiteral("whisper: ") + QString::fromUtf8(text).trimmed());
}

// Checks that the caller holds this very mutex, not merely some lock. It is an assert, so a build
// with NDEBUG checks nothing and the cast keeps the parameter from counting as unused.
void require_held(const WhisperLock &held)
{
    assert(held.owns_lock() && held.mutex() == &whisper_lock());
    (void)held;
}

QString load_failed_message(const QString &path)
{
    return QStringLiteral("Whisper 模型加载失败：%1。请在「设置 → 下载本地模型」中重新下载。")
        .arg(QFileInfo(path).fileName());
}

// Returns a usable context or throws ModelNotAvailable, never null. The file's structure is
// checked first, so a damaged file is refused with its specific message before whisper.cpp opens
// it.
whisper_context *load_from(const QString &path)
{
    if (const QString fault = check_model_file(path); !fault.isEmpty())
        throw ModelNotAvailable(QStringLiteral("whisper"), fault);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context *ctx = nullptr;
    // An exception from the loader is logged and leaves ctx null, so it ends in the same
    // ModelNotAvailable as a plain null return.
    try {
        ctx = whisper_init_from_file_with_params(QFile::encodeName(path).constData(), params);
    } catch (const std::exception &e) {
        log_error(QStringLiteral("whisper: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!ctx)
        throw ModelNotAvailable(QStringLiteral("whisper"), load_failed_message(path));
    return ctx;
}

// Shared by both inference paths, so scoring and subtitles decode with the same settings.
whisper_full_params full_params()
{
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = inference_threads();
    p.language = "en";
    p.detect_language = false;
    p.translate = false;
    p.no_context = true; // no conditioning on the previous window's text
    p.initial_prompt = nullptr;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_special = false;
    p.print_timestamps = false;
    return p;
}

// The segments of the last inference in `state`, or in the context's own state when null.
TimedResult collect(whisper_context *ctx, whisper_state *state, double duration)
{
    TimedResult result;
    const int n = state ? whisper_full_n_segments_from_state(state) : whisper_full_n_segments(ctx);
    for (int i = 0; i < n; ++i) {
        const QString text = QString::fromUtf8(state ? whisper_full_get_segment_text_from_state(state, i)
                                                     : whisper_full_get_segment_text(ctx, i));
        // The raw text is joined before the blank test, so the spacing between segments survives
        // in the full text even where a blank segment is left out of the list.
        result.text += text;
        if (text.trimmed().isEmpty())
            continue;
        // Times come in hundredths of a second over the input padded to 30 s.
        const int64_t t0 =
            state ? whisper_full_get_segment_t0_from_state(state, i) : whisper_full_get_segment_t0(ctx, i);
        const int64_t t1 =
            state ? whisper_full_get_segment_t1_from_state(state, i) : whisper_full_get_segment_t1(ctx, i);
        // The end is clamped first and then bounds the start, which keeps start <= end. For 2.5 s
        // of audio, t0 = 200 and t1 = 3000 give 2.0 and 2.5.
        const double end = std::clamp(t1 / 100.0, 0.0, duration);
        const double start = std::clamp(t0 / 100.0, 0.0, end);
        result.segments.append({start, end, text.trimmed()});
    }
    result.text = result.text.trimmed();
    return result;
}

// The observer runs while whisper_lock() is held, so it must not take that lock or call
// set_inference_observer(). The event only points at the caller's samples.
void notify(bool begin, int threads, const audio_samples::Samples &samples)
{
    if (g_observer)
        g_observer({begin, threads, &samples});
}

} // namespace

std::mutex &whisper_lock()
{
    // A function-local static is constructed on first use, in a thread-safe way, so the lock is
    // ready however early it is asked for.
    static std::mutex lock;
    return lock;
}

whisper_context *load_whisper_model(const WhisperLock &held)
{
    require_held(held);
    if (!g_model) {
        // Runs once per process and before the first load, so that the load's own messages already
        // go through forward_log.
        static const bool log_installed = (whisper_log_set(forward_log, nullptr), true);
        (void)log_installed;
        // When this throws, g_model stays null and nothing is published, which is what lets a
        // later call try again.
        g_model = load_from(model_registry::whisper_model_path());
        g_published = g_model;
    }
    return g_model;
}

TimedResult transcribe(const WhisperLock &held, const audio_samples::Samples &samples)
{
    whisper_context *ctx = load_whisper_model(held);
    const whisper_full_params params = full_params();
    notify(true, params.n_threads, samples);
    const int rc = whisper_full(ctx, params, samples.data(), int(samples.size()));
    notify(false, params.n_threads, samples);
    if (rc != 0)
        throw AppError(QStringLiteral("Whisper 识别失败（错误码 %1）").arg(rc));
    // 40000 samples at 16000 per second give a duration of 2.5 s, the upper limit for segment
    // times.
    return collect(ctx, nullptr, double(samples.size()) / audio_samples::SAMPLE_RATE);
}

TimedResult transcribe_own_state(const audio_samples::Samples &samples)
{
    whisper_context *ctx = g_published.load();
    // Only a call that finds no published model takes the lock. The hold ends with this block,
    // before scoring_mutex is taken, so this function never holds both. If another thread loaded
    // the model meanwhile, load_whisper_model() just returns it.
    if (!ctx) {
        WhisperLock held(whisper_lock());
        ctx = load_whisper_model(held);
    }
    // Held until the segments are collected, because they live in the shared scoring state and the
    // next take would overwrite them.
    std::lock_guard guard(scoring_mutex);
    if (!g_scoring_state)
        g_scoring_state = whisper_init_state(ctx);
    // A failed allocation leaves the pointer null, so the next take tries again.
    if (!g_scoring_state)
        throw AppError(QStringLiteral("Whisper 识别失败（无法分配推理内存）"));
    const int rc =
        whisper_full_with_state(ctx, g_scoring_state, full_params(), samples.data(), int(samples.size()));
    if (rc != 0)
        throw AppError(QStringLiteral("Whisper 识别失败（错误码 %1）").arg(rc));
    return collect(ctx, g_scoring_state, double(samples.size()) / audio_samples::SAMPLE_RATE);
}

// 8 processors give 6 threads, while 3, 2 or 1 give 2.
int thread_limit(int cpus) { return cpus <= 0 ? 4 : std::max(2, cpus - 2); }

int inference_threads()
{
    // hardware_concurrency() may return 0 when the count is unknown, which thread_limit() turns
    // into 4.
    static const int threads = thread_limit(int(std::thread::hardware_concurrency()));
    return threads;
}

void set_inference_observer(std::function<void(const InferenceEvent &)> observer)
{
    // Waits for a running transcribe() to finish, so the observer cannot change between its begin
    // and end events.
    WhisperLock held(whisper_lock());
    g_observer = std::move(observer);
}

} // namespace whisper_runtime
