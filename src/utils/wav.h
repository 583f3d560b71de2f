#pragma once

#include <QByteArray>

// A whole WAV file in memory: the standard 44-byte PCM header, then `pcm` (16-bit little-endian
// samples, interleaved when there is more than one channel).
QByteArray pcm16_wav(const QByteArray &pcm, int sample_rate, int channels = 1);
