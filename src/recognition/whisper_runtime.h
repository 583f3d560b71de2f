#pragma once

// The in-process Whisper runtime (whisper.cpp). Scoring and live subtitles share one model: it
// is loaded on first use and kept until the process ends. Inference in the context's own state
// is not safe concurrently, so every load and every such inference runs under one process-wide
// lock; a learner's take is scored in a state of its own (transcribe_own_state) instead of
// waiting for that lock behind a live-subtitle window.
//
//     WhisperLock held(whisper_runtime::whisper_lock());
//     TimedResult r = whisper_runtime::transcribe(held, samples); // loads on first use
//
// The lock is a plain (non-re-entrant) mutex: the functions below take the caller's hold and
// never lock it themselves, so the first load inside a transcription cannot take it twice.

#include "recognition/audio_samples.h"
#include "recognition/recognition_local.h"

#include <QString>

#include <functional>
#include <mutex>

struct whisper_context;

using WhisperLock = std::unique_lock<std::mutex>;

namespace whisper_runtime {

std::mutex &whisper_lock();

// The one model of the process, loaded from model_registry::whisper_model_path() on the first
// call. Throws ModelNotAvailable ("whisper") when no model is installed or the file cannot be
// loaded (with a Chinese message saying which); a failure keeps nothing, so the next call tries
// again.
whisper_context *load_whisper_model(const WhisperLock &held);

// 16 kHz mono samples in -1..1: English, no conditioning on earlier text, no prompt. Segments
// carry seconds from the start of the input, clamped to its length. Loads the model first when
// needed; throws AppError when the runtime fails.
TimedResult transcribe(const WhisperLock &held, const audio_samples::Samples &samples);
// The same in scoring's own inference state, one take at a time, without whisper_lock() once
// the model is loaded (the first load takes it). The inference observer is not told.
TimedResult transcribe_own_state(const audio_samples::Samples &samples);

// Inference would otherwise take every core and starve the player's software video decoding:
// max(2, cpus - 2), and 4 when the count is unknown (0).
int thread_limit(int cpus);
// The thread count of every inference, fixed on the first call of the process.
int inference_threads();

// Walks the file's structure (header, mel filters, vocabulary, each tensor's header and extent)
// without loading it: whisper.cpp reads past the end of a cut file and allocates whatever sizes
// a damaged header names. Returns the Chinese message for a file that must not be loaded, or
// an empty text.
QString check_model_file(const QString &path);

// For tests: called under the lock just before (begin = true) and after each inference, with
// the thread count and the samples handed to the runtime.
struct InferenceEvent {
    bool begin = false;
    int threads = 0;
    const audio_samples::Samples *samples = nullptr;
};
void set_inference_observer(std::function<void(const InferenceEvent &)> observer);

} // namespace whisper_runtime
