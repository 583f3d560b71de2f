#pragma once

// The built-in recogniser: PocketSphinx with the US-English model from the system's packages,
// in the process. It needs no download and no network, gives word timings grouped into
// sentence segments, and answers the local engine whenever Whisper cannot. One decoder per
// purpose (subtitles, scoring) per process, one decode at a time on each.

#include "recognition/audio_samples.h"
#include "recognition/recognition_local.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct cmd_ln_s;
struct ps_decoder_s;

namespace builtin_recognizer {

// One PocketSphinx decoder and its configuration, owned together, started from "-name value"
// pairs; throws AppError(failure) when either cannot be made. One utterance at a time: callers
// take turns.
class SphinxDecoder {
public:
    SphinxDecoder(const QStringList &arguments, const QString &failure);
    ~SphinxDecoder();
    SphinxDecoder(const SphinxDecoder &) = delete;
    SphinxDecoder &operator=(const SphinxDecoder &) = delete;

    const QStringList &arguments() const { return arguments_; }
    // For searches the wrapper does not cover (grammars built in memory, a second search by
    // name); the wrapper keeps ownership.
    ps_decoder_s *handle() const { return decoder_; }

    struct Segment {
        QString token; // a word, a phone or a filler such as <sil>
        int first_frame = 0;
        int last_frame = 0;
        int acoustic_score = 0; // the segment's acoustic log-likelihood, in the decoder's log base
    };
    // One utterance of 16 kHz audio with the current search: the decoder's segments in order
    // (none when it cannot start an utterance).
    QList<Segment> decode(const audio_samples::Samples &samples);

private:
    void release();

    QStringList arguments_;
    cmd_ln_s *config_ = nullptr;
    ps_decoder_s *decoder_ = nullptr;
};

// Overrides the model folder (holding en-us/, en-us.lm.bin and cmudict-en-us.dict).
inline constexpr char MODEL_DIR_ENV[] = "CORVANE_SPHINX_MODEL_DIR";
inline constexpr char DEFAULT_MODEL_DIR[] = "/usr/share/pocketsphinx/model/en-us";

// A pause at least this long between two words starts a new segment, and so does a segment
// that reached MAX_SEGMENT_WORDS words or MAX_SEGMENT_SECONDS.
inline constexpr double SEGMENT_PAUSE_SECONDS = 0.45;
inline constexpr int MAX_SEGMENT_WORDS = 20;
inline constexpr double MAX_SEGMENT_SECONDS = 8.0;

QString model_dir();

// The acoustic model, language model and dictionary under model_dir(), or a Chinese error
// naming what is missing.
void check_model();

struct TimedWord {
    double start = 0;
    double end = 0;
    QString text;
};

// The decoder's token as a word: empty for fillers and noise (<s>, </s>, <sil>, [NOISE], any
// bracketed token), and an alternate pronunciation's "(2)" dropped.
QString word_of_token(const QString &token);

// Words in time order grouped into segments (see SEGMENT_PAUSE_SECONDS); each segment's text
// starts with a capital letter, as does the pronoun "I".
QList<RecognitionSegment> group_segments(const QList<TimedWord> &words);

// What the words are for: scoring a learner's take weighs the language model less, so the
// transcript keeps closer to what was said (see SCORING_OPTIONS); live subtitles follow
// playback and decode lighter (see LIVE_OPTIONS).
enum class Purpose { Subtitles, Scoring, Live };

// Builds the purpose's decoder ahead of its first decode (loading the model takes a while);
// AppError as for transcribe_array.
void prepare(Purpose purpose);

// Any rate, resampled to 16 kHz first. Audio shorter than 0.2 s gives an empty result without
// loading the model; a missing model raises AppError.
TimedResult transcribe_array(const audio_samples::Samples &samples,
                             int sample_rate = audio_samples::SAMPLE_RATE);
TimedResult transcribe_array(const audio_samples::Samples &samples, int sample_rate, Purpose purpose);
QString recognize_array(const audio_samples::Samples &samples, int sample_rate = audio_samples::SAMPLE_RATE);
// Raises "音频为空" for empty bytes.
QString recognize(const QByteArray &pcm, int sample_rate = audio_samples::SAMPLE_RATE);

} // namespace builtin_recognizer
