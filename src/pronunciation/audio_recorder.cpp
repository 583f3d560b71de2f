#include "pronunciation/audio_recorder.h"

#include "audio/level.h"
#include "audio/wav.h"
#include "utils/app_error.h"

#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

// Everything the capture thread touches. It is shared so that a thread left behind by a
// timed-out stop() still has it after the recorder is gone.
struct CaptureState {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::atomic<bool> recording{false};
    bool watch_speech_end = false; // set before the thread starts
    bool loop_done = false;
    bool orphaned = false;          // the thread now owns the stream and closes it
    std::vector<QByteArray> frames; // guarded by mutex
    // Samples (interleaved) from the start of the take to the first voiced block and to the end
    // of the last one; -1 before any voice. Guarded by mutex.
    qint64 voice_from = -1, voice_to = -1;
    std::unique_ptr<InputStream> stream;   // read only by the thread while it runs
    AudioRecorder *level_target = nullptr; // guarded by mutex; null once the recorder lets go
};

namespace {

// Queued on the recorder's thread: no signal leaves the audio thread directly, and a recorder
// destroyed meanwhile takes the pending call with it.
template <typename Fn> void post_to_recorder(CaptureState &state, Fn fn)
{
    std::lock_guard lock(state.mutex);
    AudioRecorder *target = state.level_target;
    if (target)
        QMetaObject::invokeMethod(
            target, [target, fn] { fn(target); }, Qt::QueuedConnection);
}

void post_level(CaptureState &state, const audio::Level &level)
{
    post_to_recorder(state, [level](AudioRecorder *r) { Q_EMIT r->level_changed(level.rms, level.peak); });
}

void capture_loop(std::shared_ptr<CaptureState> state, CaptureFormat format)
{
    const qsizetype window_samples = qsizetype(format.rate / 10) * format.channels;
    std::vector<int16_t> window;
    SpeechEndDetector speech;
    qint64 taken = 0; // samples so far
    while (state->recording.load()) {
        QByteArray block;
        if (!state->stream->read(block, CHUNK))
            break;
        const auto *samples = reinterpret_cast<const int16_t *>(block.constData());
        const size_t count = size_t(block.size() / 2);
        window.insert(window.end(), samples, samples + count);
        // Judged block by block, as they come, so the end is known within one read of it.
        const bool ended =
            state->watch_speech_end && count > 0
            && speech.feed(audio::measure_level(samples, count).rms,
                           double(count) / (double(format.rate) * std::max(1, format.channels)));
        {
            std::lock_guard lock(state->mutex);
            if (state->watch_speech_end && speech.voice()) {
                if (state->voice_from < 0)
                    state->voice_from = taken;
                state->voice_to = taken + qint64(count);
            }
            taken += qint64(count);
            state->frames.push_back(std::move(block));
        }
        if (ended)
            post_to_recorder(*state, [](AudioRecorder *r) { Q_EMIT r->speech_ended(); });
        while (qsizetype(window.size()) >= window_samples) {
            post_level(*state, audio::measure_level(window.data(), size_t(window_samples)));
            window.erase(window.begin(), window.begin() + window_samples);
        }
    }
    std::unique_ptr<InputStream> left_to_us;
    {
        std::lock_guard lock(state->mutex);
        state->loop_done = true;
        if (state->orphaned)
            left_to_us = std::move(state->stream);
    }
    state->done_cv.notify_all();
    if (left_to_us) {
        left_to_us->stop();
        left_to_us->close();
    }
}

} // namespace

bool SpeechEndDetector::feed(double rms, double seconds)
{
    room_ = std::min(room_, rms);
    const bool voice = rms >= std::max(SPEECH_RMS, room_ * ABOVE_ROOM);
    voice_ = voice;
    if (voice) {
        voiced_ += seconds;
        quiet_ = 0;
        return false;
    }
    if (ended_ || !heard_speech())
        return false;
    quiet_ += seconds;
    ended_ = quiet_ >= HOLD - 1e-9; // block lengths add up with rounding
    return ended_;
}

QString microphone_error_message()
{
    return QStringLiteral("无法打开麦克风。请确认：\n"
                          "1. 电脑已连接麦克风；\n"
                          "2. 系统隐私设置允许此应用访问麦克风；\n"
                          "3. 麦克风没有被其他程序独占。");
}

AudioRecorder::AudioRecorder(AudioInput *input, QObject *parent)
    : QObject(parent), input_(input), state_(std::make_shared<CaptureState>())
{
}

AudioRecorder::~AudioRecorder() { close(); }

bool AudioRecorder::has_stream() const
{
    std::lock_guard lock(state_->mutex);
    // A stream left to a thread stuck in a read is that thread's to close, no longer ours.
    return state_->stream != nullptr && !state_->orphaned;
}

void AudioRecorder::start()
{
    close();
    state_ = std::make_shared<CaptureState>();
    actual_ = CaptureFormat{};
    AudioInput &input = input_ ? *input_ : portaudio_input();
    std::unique_ptr<InputStream> stream = input.open(-1, TARGET_RATE, TARGET_CHANNELS, CHUNK);
    if (!stream) {
        for (const OpenAttempt &a : open_attempts(input.devices())) {
            if (a.device < 0)
                continue; // the default device was tried above
            stream = input.open(a.device, a.rate, a.channels, CHUNK);
            if (stream) {
                actual_ = CaptureFormat{a.rate, a.channels, SampleFormat::Int16};
                break;
            }
        }
    }
    if (!stream)
        throw AppError(microphone_error_message());
    state_->stream = std::move(stream);
    state_->watch_speech_end = watch_speech_end_;
    state_->level_target = this;
    state_->recording = true;
    thread_ = std::thread(capture_loop, state_, actual_);
}

void AudioRecorder::end_capture()
{
    CaptureState &state = *state_;
    state.recording = false;
    std::unique_lock lock(state.mutex);
    state.level_target = nullptr;
    if (thread_.joinable()) {
        if (!state.done_cv.wait_for(lock, join_timeout_, [&] { return state.loop_done; })) {
            // Still inside a read: closing the stream now would pull it from under that
            // read. The thread closes it itself when the read returns.
            state.orphaned = true;
            thread_.detach();
            return;
        }
        lock.unlock();
        thread_.join();
        lock.lock();
    }
    std::unique_ptr<InputStream> stream = std::move(state.stream);
    lock.unlock();
    if (stream) {
        stream->stop();
        stream->close();
    }
}

QString AudioRecorder::stop()
{
    end_capture();
    QByteArray bytes;
    {
        std::lock_guard lock(state_->mutex);
        for (const QByteArray &block : state_->frames)
            bytes += block;
        // A watched take keeps its speech and a little room on either side: the wait before the
        // learner starts and the quiet that ended the take are only more to score and to hear.
        if (state_->voice_from >= 0) {
            const qint64 pad = qint64(SPEECH_PAD * actual_.rate) * actual_.channels;
            const qint64 from = std::max<qint64>(0, state_->voice_from - pad);
            const qint64 to = std::min<qint64>(bytes.size() / 2, state_->voice_to + pad);
            bytes = bytes.mid(from * 2, (to - from) * 2);
        }
    }
    return audio::write_recording(to_target_pcm(bytes, actual_), output_dir_);
}

void AudioRecorder::close() { end_capture(); }
