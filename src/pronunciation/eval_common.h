#pragma once

// Pieces both online evaluation clients share: reading a recording's PCM, and wording
// failures so that no signed address (its query carries the signature) reaches a message or
// a log line.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace eval_common {

struct WavPcm {
    int channels = 0;
    int sample_rate = 0;
    int sample_width = 0; // bytes
    QByteArray pcm;
    qint64 frames() const { return sample_width * channels != 0 ? pcm.size() / (sample_width * channels) : 0; }
};

// A PCM WAV file's format and sample bytes, or nothing when the bytes are no such file.
std::optional<WavPcm> read_wav(const QByteArray &bytes);

// The text with the query (and fragment) of every address cut off, key and signature values
// and the given secrets masked.
QString scrub(const QString &text, const QStringList &secrets = {});

} // namespace eval_common
