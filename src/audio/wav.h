#pragma once

// The program's one WAV reader and writer.
//
// The reader takes RIFF/WAVE files of integer PCM (8, 16, 24 or 32 bits), 32-bit float, and
// the same inside WAVE_FORMAT_EXTENSIBLE, with any number of channels. It walks the chunks
// first and reads the samples only once the format and the sizes have been checked against
// the file itself: a header may claim anything, and none of its numbers decides an
// allocation. Anything else that is a sound file (another encoding, another container) is
// left to ffmpeg by load_audio.

#include "audio/pcm.h"
#include "utils/app_error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

class QIODevice;

namespace audio {

// Rates outside this range are refused: no microphone or film has them, and resampling a
// 1 Hz "recording" to 16 kHz would ask for gigabytes.
inline constexpr int MIN_SAMPLE_RATE = 4000;
inline constexpr int MAX_SAMPLE_RATE = 192000;

// Not a WAV this reader decodes (another container, or an encoding such as A-law or ADPCM);
// ffmpeg may still read it. A WAV that is damaged or out of range raises a plain AppError.
class UnsupportedAudio : public AppError {
public:
    using AppError::AppError;
};

struct WavFormat {
    int sample_rate = 0;
    int channels = 0;
    Encoding encoding = Encoding::Int16;
    int frame_bytes() const { return channels * bytes_per_sample(encoding); }
};

struct Wav {
    WavFormat format;
    QByteArray frames; // whole frames of the data chunk, interleaved, as stored
    qint64 frame_count() const { return frames.size() / format.frame_bytes(); }
    // Whether the samples already are 16-bit PCM at this rate and channel count.
    bool is_pcm16(int sample_rate, int channels) const;
};

struct Audio {
    Samples samples; // mono: the channels of a frame averaged
    int sample_rate = 0;
    int channels = 0;
};

// Throw UnsupportedAudio or AppError (Chinese messages) as described above. A data chunk
// longer than what follows it is taken as far as the file goes, as a writer that never
// learnt the length leaves it.
Wav read_wav(QIODevice &device);
Wav read_wav(const QString &path);
Wav parse_wav(const QByteArray &bytes);

Audio to_audio(const Wav &wav);
Audio read_wav_file(const QString &path);

// Any sound file: a WAV this reader knows is read directly; anything else goes through
// ffmpeg (16 kHz mono) first. A damaged WAV or one with a refused rate is not handed on.
Audio load_audio(const QString &path);

// A whole WAV file in memory: the standard 44-byte PCM header, then `pcm` (16-bit
// little-endian samples, interleaved when there is more than one channel).
QByteArray wav_bytes(const QByteArray &pcm, int sample_rate, int channels = 1);
QByteArray wav_bytes(const Samples &samples, int sample_rate);

// Writes wav_bytes to the path; false when the file cannot be written completely.
bool write_wav(const QString &path, const QByteArray &pcm, int sample_rate, int channels = 1);

// A learner's take: a new file corvane_rec_<unique>.wav in `dir` (default: the program's
// temporary folder), readable and writable by the owner only, 16 kHz mono 16-bit. Returns
// its path; throws AppError when the file cannot be written.
QString write_recording(const std::vector<int16_t> &samples, const QString &dir = {});

} // namespace audio
