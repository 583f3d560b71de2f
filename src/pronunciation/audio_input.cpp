#include "pronunciation/audio_input.h"

#include <portaudio.h>

#include <cstdlib>
#include <mutex>

namespace {

bool ensure_portaudio()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = Pa_Initialize() == paNoError;
        if (ok)
            std::atexit([] { Pa_Terminate(); });
    });
    return ok;
}

class PaInputStream : public InputStream {
public:
    explicit PaInputStream(PaStream *stream, int channels) : stream_(stream), channels_(channels) {}
    ~PaInputStream() override { close(); }

    bool read(QByteArray &out, int frames) override
    {
        if (!stream_)
            return false;
        const qsizetype start = out.size();
        out.resize(start + qsizetype(frames) * channels_ * 2);
        const PaError err = Pa_ReadStream(stream_, out.data() + start, frames);
        if (err == paNoError || err == paInputOverflowed)
            return true;
        out.resize(start);
        return false;
    }

    void stop() override
    {
        if (stream_)
            Pa_StopStream(stream_);
    }

    void close() override
    {
        if (stream_)
            Pa_CloseStream(stream_);
        stream_ = nullptr;
    }

private:
    PaStream *stream_;
    int channels_;
};

class PaInput : public AudioInput {
public:
    std::vector<InputDeviceInfo> devices() override
    {
        std::vector<InputDeviceInfo> list;
        if (!ensure_portaudio())
            return list;
        const int count = Pa_GetDeviceCount();
        for (int i = 0; i < count; ++i) {
            const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
            if (info)
                list.push_back({i, QString::fromUtf8(info->name), info->maxInputChannels});
        }
        return list;
    }

    std::unique_ptr<InputStream> open(int device, int rate, int channels, int frames_per_buffer) override
    {
        if (!ensure_portaudio())
            return nullptr;
        const PaDeviceIndex index = device < 0 ? Pa_GetDefaultInputDevice() : PaDeviceIndex(device);
        const PaDeviceInfo *info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
        if (!info)
            return nullptr;
        PaStreamParameters params{};
        params.device = index;
        params.channelCount = channels;
        params.sampleFormat = paInt16;
        params.suggestedLatency = info->defaultLowInputLatency;
        PaStream *stream = nullptr;
        if (Pa_OpenStream(&stream, &params, nullptr, rate, unsigned(frames_per_buffer), paNoFlag, nullptr,
                          nullptr)
            != paNoError)
            return nullptr;
        if (Pa_StartStream(stream) != paNoError) {
            Pa_CloseStream(stream);
            return nullptr;
        }
        return std::make_unique<PaInputStream>(stream, channels);
    }
};

} // namespace

std::vector<OpenAttempt> open_attempts(const std::vector<InputDeviceInfo> &devices)
{
    std::vector<OpenAttempt> attempts{{-1, TARGET_RATE, TARGET_CHANNELS}};
    for (const InputDeviceInfo &d : devices) {
        if (d.max_input_channels <= 0)
            continue; // speakers
        for (int rate : {16000, 22050, 44100, 48000})
            for (int channels : {1, 2})
                attempts.push_back({d.index, rate, channels});
    }
    return attempts;
}

AudioInput &portaudio_input()
{
    static PaInput input;
    return input;
}

bool portaudio_ready() { return ensure_portaudio(); }
