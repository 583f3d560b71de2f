#pragma once

// The local Whisper engine. Short audio is answered without touching the model; a failed
// transcription gives an empty result, only a missing model raises (ModelNotAvailable).

#include "recognition/audio_samples.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct RecognitionSegment {
    double start = 0; // seconds from the start of the audio
    double end = 0;
    QString text;
    bool operator==(const RecognitionSegment &) const = default;
};

struct TimedResult {
    QString text;
    QList<RecognitionSegment> segments;
    // Which recogniser of the local engine answered: "whisper" or "builtin" (else empty).
    QString recognizer = {};
};

namespace local_whisper {

QString recognize_array(const audio_samples::Samples &samples, int sample_rate = audio_samples::SAMPLE_RATE);
TimedResult transcribe_array(const audio_samples::Samples &samples,
                             int sample_rate = audio_samples::SAMPLE_RATE);
// The same for a learner's take: never waits for an inference of live subtitles.
TimedResult transcribe_for_scoring(const audio_samples::Samples &samples,
                                   int sample_rate = audio_samples::SAMPLE_RATE);
// Raises "音频为空" for empty bytes.
QString recognize(const QByteArray &pcm, int sample_rate = audio_samples::SAMPLE_RATE);

} // namespace local_whisper
