#pragma once

#include "pronunciation/audio_convert.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// Frames per buffer when opening a stream, and frames per blocking read.
inline constexpr int CHUNK = 1024;

struct InputDeviceInfo {
    int index = 0;
    QString name;
    int max_input_channels = 0;
};

// One open capture stream. read() blocks for `frames` frames and appends them; false on a
// read error (an input overflow is not one). stop() and close() never throw.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual bool read(QByteArray &out, int frames) = 0;
    virtual void stop() = 0;
    virtual void close() = 0;
};

// Where streams come from: PortAudio in the program, a fake in tests.
class AudioInput {
public:
    virtual ~AudioInput() = default;
    virtual std::vector<InputDeviceInfo> devices() = 0;
    // device < 0: the system's default input. nullptr when the stream does not open.
    virtual std::unique_ptr<InputStream> open(int device, int rate, int channels, int frames_per_buffer) = 0;
};

// One open attempt of the recorder's search.
struct OpenAttempt {
    int device = -1; // -1: default input device
    int rate = TARGET_RATE;
    int channels = TARGET_CHANNELS;
    bool operator==(const OpenAttempt &) const = default;
};

// The order in which the recorder tries to open a microphone: the default device at
// 16 kHz mono first, then every device with input channels at 16000, 22050, 44100 and
// 48000 Hz, each mono then stereo.
std::vector<OpenAttempt> open_attempts(const std::vector<InputDeviceInfo> &devices);

// The process-wide PortAudio input. PortAudio is initialised on first use and terminated
// only at process exit: terminating it earlier would pull the sound system from under the
// video player.
AudioInput &portaudio_input();

// True when PortAudio initialised (it does even on a machine without sound devices).
bool portaudio_ready();
