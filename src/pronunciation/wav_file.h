#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// A standard 44-byte PCM WAV header followed by the samples: 16 kHz, mono, 16-bit.
QByteArray wav_bytes(const std::vector<int16_t> &samples);

// Creates a new file named corvane_rec_<unique>.wav in `dir` (default: the program's
// temporary folder), readable and writable by the owner only, and writes the WAV into it.
// Returns its path; throws AppError when the file cannot be written.
QString write_recording(const std::vector<int16_t> &samples, const QString &dir = {});
