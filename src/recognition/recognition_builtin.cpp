#include "recognition/recognition_builtin.h"

#include "audio/level.h"
#include "audio/resample.h"

#include "utils/app_error.h"

#include <QFileInfo>
#include <QStringList>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

namespace builtin_recognizer {

SphinxDecoder::SphinxDecoder(const QStringList &arguments, const QString &failure) : arguments_(arguments)
{
    err_set_logfp(nullptr); // its start-up chatter would flood the runtime log
    std::vector<QByteArray> storage;
    std::vector<char *> argv{const_cast<char *>("corvane")};
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    for (QByteArray &b : storage)
        argv.push_back(b.data());
    config_ = cmd_ln_parse_r(nullptr, ps_args(), int(argv.size()), argv.data(), TRUE);
    decoder_ = config_ ? ps_init(config_) : nullptr;
    if (!decoder_) {
        release();
        throw AppError(failure);
    }
}

SphinxDecoder::~SphinxDecoder() { release(); }

void SphinxDecoder::release()
{
    if (decoder_)
        ps_free(decoder_);
    if (config_)
        cmd_ln_free_r(config_);
    decoder_ = nullptr;
    config_ = nullptr;
}

QList<SphinxDecoder::Segment> SphinxDecoder::decode(const audio_samples::Samples &samples)
{
    // The bytes are little-endian, the decoder reads the host's order.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    const QByteArray pcm = audio::to_pcm16(samples);
    QList<Segment> segments;
    if (ps_start_utt(decoder_) < 0)
        return segments;
    ps_process_raw(decoder_, reinterpret_cast<const int16 *>(pcm.constData()), size_t(pcm.size() / 2), FALSE,
                   TRUE);
    ps_end_utt(decoder_);
    for (ps_seg_t *seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
        Segment segment{QString::fromUtf8(ps_seg_word(seg))};
        ps_seg_frames(seg, &segment.first_frame, &segment.last_frame);
        int32 language_score = 0, backoff = 0;
        ps_seg_prob(seg, &segment.acoustic_score, &language_score, &backoff);
        segments.append(segment);
    }
    return segments;
}

namespace {

constexpr double FRAMES_PER_SECOND = 100.0; // the model's -frate

// Settings measured on accented read speech by bench/bench_recognition; the library's
// defaults are tuned for clean native speech. On learners' recordings the default decoder
// mostly inserts short words into noise and hesitation: a heavier language weight in all three
// passes and a stiffer word insertion penalty cut that, and shrink the search (faster too).
// Heavier still (10) gained a little more on accented speech but lost clear speech, whole
// sentences of synthesised test speech among them, so 8 it is.
// -remove_silence is off because dropping frames shifts every word timing after the first
// pause.
// clang-format off
const char *const TUNED_OPTIONS[] = {
    "-lw", "8", "-fwdflatlw", "8", "-bestpathlw", "8", "-wip", "0.2",
    "-remove_silence", "no",
};
// Scoring a learner wants what was said rather than the likeliest sentence: with the language
// model weighing a little less, a slip is less often smoothed into a likely word. The local
// score's correlation with expert scores on the even-numbered speakers of the learner set, by
// weight 5 / 6 / 7 / 8 / 9: 0.558 / 0.564 / 0.580 / 0.558 / 0.515. Subtitles keep 8 (at 7 the
// synthesised sentences' error rate rose from 4.3 % to 6.8 %).
const char *const SCORING_OPTIONS[] = {"-lw", "7", "-fwdflatlw", "7", "-bestpathlw", "7"};
// Live subtitles must keep ahead of playback on a busy machine: one search pass instead of
// three, and fewer paths kept per frame. On 60 s of real read speech (bench_live_window
// --batch) this cut the decoder's time from 0.36 to 0.15 CPU seconds per second of audio at
// the same word error rate (75.3 % against 76.4 %; the error rate of accented speech is high
// either way); fewer paths still (1500 / 5) cost ten points of error rate.
const char *const LIVE_OPTIONS[] = {"-fwdflat", "no", "-bestpath", "no", "-maxhmmpf", "3000", "-maxwpf", "10"};
// clang-format on

// "-name value" pairs for trying settings by hand; they replace or add to the tuned ones.
constexpr char OPTIONS_ENV[] = "CORVANE_SPHINX_OPTIONS";

struct ModelFiles {
    QString acoustic, language, dictionary;
};

ModelFiles model_files(const QString &dir)
{
    return {dir + QStringLiteral("/en-us"), dir + QStringLiteral("/en-us.lm.bin"),
            dir + QStringLiteral("/cmudict-en-us.dict")};
}

// PocketSphinx refuses a name given twice, so a later value replaces an earlier one.
void set_options(QStringList &args, const QStringList &extra)
{
    for (qsizetype i = 0; i + 1 < extra.size(); i += 2) {
        const qsizetype at = args.indexOf(extra[i]);
        if (at >= 0 && at + 1 < args.size())
            args[at + 1] = extra[i + 1];
        else
            args << extra[i] << extra[i + 1];
    }
}

QStringList decoder_arguments(const ModelFiles &files, Purpose purpose)
{
    QStringList args{QStringLiteral("-hmm"), files.acoustic,          QStringLiteral("-lm"),
                     files.language,         QStringLiteral("-dict"), files.dictionary};
    for (const char *option : TUNED_OPTIONS)
        args.append(QString::fromLatin1(option));
    const auto apply = [&args](const auto &options) {
        QStringList extra;
        for (const char *option : options)
            extra.append(QString::fromLatin1(option));
        set_options(args, extra);
    };
    if (purpose == Purpose::Scoring)
        apply(SCORING_OPTIONS);
    if (purpose == Purpose::Live)
        apply(LIVE_OPTIONS);
    set_options(args, qEnvironmentVariable(OPTIONS_ENV).split(QLatin1Char(' '), Qt::SkipEmptyParts));
    return args;
}

// One decoder per purpose, each with its own lock: PocketSphinx keeps per-utterance state in a
// decoder, so decodes on one take turns, but a learner's take must not wait behind a long
// window of live subtitles (nor any purpose rebuild another's decoder).
struct SharedDecoder {
    std::mutex mutex;
    std::unique_ptr<SphinxDecoder> decoder;
};
SharedDecoder shared_decoders[3];

SharedDecoder &shared_for(Purpose purpose) { return shared_decoders[int(purpose)]; }

// The process's decoder for these arguments, built on first use (and again only when the model
// folder or options changed). A failed build keeps nothing. Caller holds the purpose's mutex.
SphinxDecoder &decoder_for(const QStringList &arguments, Purpose purpose)
{
    std::unique_ptr<SphinxDecoder> &shared_decoder = shared_for(purpose).decoder;
    if (!shared_decoder || shared_decoder->arguments() != arguments) {
        shared_decoder.reset();
        shared_decoder = std::make_unique<SphinxDecoder>(
            arguments, QStringLiteral("内置语音识别无法启动（模型或设置无效）：%1").arg(arguments.join(' ')));
    }
    return *shared_decoder;
}

// Words with their timings; fillers and noise dropped.
QList<TimedWord> timed_words(const QList<SphinxDecoder::Segment> &segments)
{
    QList<TimedWord> words;
    for (const SphinxDecoder::Segment &s : segments) {
        const QString word = word_of_token(s.token);
        if (!word.isEmpty())
            words.append({s.first_frame / FRAMES_PER_SECOND, (s.last_frame + 1) / FRAMES_PER_SECOND, word});
    }
    return words;
}

QString capitalized(QString word, bool sentence_start)
{
    if (word == QLatin1String("i") || word.startsWith(QLatin1String("i'")) || sentence_start)
        word[0] = word[0].toUpper();
    return word;
}

} // namespace

QString model_dir()
{
    const QString dir = qEnvironmentVariable(MODEL_DIR_ENV);
    return dir.isEmpty() ? QString::fromLatin1(DEFAULT_MODEL_DIR) : dir;
}

void check_model()
{
    const ModelFiles files = model_files(model_dir());
    const bool present = QFileInfo(files.acoustic + QStringLiteral("/mdef")).isFile()
                         && QFileInfo(files.language).isFile() && QFileInfo(files.dictionary).isFile();
    if (!present)
        throw AppError(QStringLiteral("内置语音识别的英语模型不完整或不存在：%1（请安装 pocketsphinx-en-us）")
                           .arg(model_dir()));
}

QString word_of_token(const QString &token)
{
    QString word = token.trimmed();
    if (word.isEmpty() || word.startsWith(QLatin1Char('<')) || word.startsWith(QLatin1Char('['))
        || word.startsWith(QLatin1Char('+')))
        return {};
    const qsizetype alternate = word.indexOf(QLatin1Char('('));
    if (alternate > 0)
        word.truncate(alternate);
    return word;
}

QList<RecognitionSegment> group_segments(const QList<TimedWord> &words)
{
    QList<RecognitionSegment> segments;
    int count = 0;
    for (const TimedWord &w : words) {
        const bool split = segments.isEmpty() || count >= MAX_SEGMENT_WORDS
                           || w.start - segments.last().end >= SEGMENT_PAUSE_SECONDS
                           || w.end - segments.last().start > MAX_SEGMENT_SECONDS;
        if (split) {
            segments.append({w.start, w.end, capitalized(w.text, true)});
            count = 1;
            continue;
        }
        RecognitionSegment &s = segments.last();
        s.end = w.end;
        s.text += QLatin1Char(' ') + capitalized(w.text, false);
        ++count;
    }
    return segments;
}

void prepare(Purpose purpose)
{
    check_model();
    const std::lock_guard lock(shared_for(purpose).mutex);
    decoder_for(decoder_arguments(model_files(model_dir()), purpose), purpose);
}

TimedResult transcribe_array(const audio_samples::Samples &samples, int sample_rate)
{
    return transcribe_array(samples, sample_rate, Purpose::Subtitles);
}

TimedResult transcribe_array(const audio_samples::Samples &samples, int sample_rate, Purpose purpose)
{
    if (audio_samples::too_short(samples.size(), sample_rate))
        return {};
    check_model();
    const audio_samples::Samples at_rate =
        audio::resample(samples, sample_rate, audio_samples::SAMPLE_RATE, audio::Upsampling::Repeat);
    // Digital silence (a muted intro, a gap between tracks) has no words in it, yet the
    // decoder reads some into it.
    if (audio::is_silent(at_rate))
        return {};
    QList<SphinxDecoder::Segment> segments;
    {
        const std::lock_guard lock(shared_for(purpose).mutex);
        segments = decoder_for(decoder_arguments(model_files(model_dir()), purpose), purpose).decode(at_rate);
    }
    const QList<TimedWord> words = timed_words(segments);
    TimedResult result;
    result.segments = group_segments(words);
    QStringList texts;
    for (const RecognitionSegment &s : result.segments)
        texts.append(s.text);
    result.text = texts.join(QLatin1Char(' '));
    return result;
}

QString recognize_array(const audio_samples::Samples &samples, int sample_rate)
{
    return transcribe_array(samples, sample_rate).text;
}

QString recognize(const QByteArray &pcm, int sample_rate)
{
    if (pcm.isEmpty())
        throw AppError(QStringLiteral("音频为空"));
    return recognize_array(audio::from_pcm16(pcm), sample_rate);
}

} // namespace builtin_recognizer
