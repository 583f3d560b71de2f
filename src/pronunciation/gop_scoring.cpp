#include "pronunciation/gop_scoring.h"

#include "phonetics/phonetics.h"
#include "pronunciation/score_rounding.h"
#include "audio/resample.h"
#include "audio/wav.h"
#include "recognition/audio_samples.h"
#include "utils/app_error.h"

#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace gop_scoring {
namespace {

using gop_alignment::AlignedPhone;
using gop_alignment::Alignment;

// Fitted by tools/calibrate_gop.py on the tuning speakers (see bench_pronunciation), which
// mirrors what follows. The decoder's log-likelihoods are scaled down: per frame, a phone
// differs from the best competitor by thousandths of a natural-log unit.
constexpr double GOP_UNIT = 1000.0;
// Phone: full marks at GOP_TOP or above, none at GOP_TOP - GOP_SPAN, linear between (a
// logistic map followed the experts less well).
constexpr double GOP_TOP = -1.0;
constexpr double GOP_SPAN = 15.0;
constexpr double STRESS_WEIGHT = 1.5;
// Experts judge a word partly by the speaker's level over the whole take; this much of the
// take's mean phone score goes into each word's (it moves all words of a take alike).
constexpr double TAKE_WEIGHT = 0.5;
// A word whose phones score below this on average was not found: silence or another word
// stood where it should be. (Counting phones squeezed to the model's fewest frames as well
// only lost agreement with the experts: fast speech squeezes short words too.)
constexpr double MISSING_WORD_SCORE = 1.0;
// Fluency: pauses inside the sentence longer than LONG_PAUSE cost per second; a rate below
// SLOW_RATE phones per second costs per phone per second.
constexpr int LONG_PAUSE_FRAMES = 20;
constexpr double PAUSE_COST = 50.0;
constexpr double SLOW_RATE = 10.0;
constexpr double SLOW_COST = 8.0;
// The overall score: a linear map of accuracy and fluency onto the experts' totals, scaled by
// completeness (nearly every tuning take was complete, so its weight could not be fitted; a
// half-read sentence scores half).
constexpr double TOTAL_ACCURACY = 1.447;
constexpr double TOTAL_FLUENCY = 0.3726;
constexpr double TOTAL_OFFSET = -81.669;

// The take as the model hears it. The one place this engine reads audio.
audio_samples::Samples read_take(const QString &path)
{
    const audio::Audio take = audio::load_audio(path);
    return audio::resample(take.samples, take.sample_rate, audio_samples::SAMPLE_RATE, audio::Upsampling::Repeat);
}

double word_score(const QList<AlignedPhone> &phones)
{
    double sum = 0, weight = 0;
    for (const AlignedPhone &p : phones) {
        const double w = p.stressed ? STRESS_WEIGHT : 1.0;
        sum += w * phone_score(p);
        weight += w;
    }
    return weight > 0 ? sum / weight : 0;
}

// Where the loop's phone explains the frames better than the expected one, the learner said
// that phone instead.
QString heard_phone(const AlignedPhone &p)
{
    return !p.heard.isEmpty() && p.heard != p.phone && p.competing > p.forced ? p.heard : p.phone;
}

QString ipa_of(const QStringList &phones)
{
    QStringList out;
    for (const QString &p : phones)
        out << phonetics::ipa_symbol(p);
    return out.join(QLatin1Char(' '));
}

WordAssessment assess_word(const QString &word, const QList<AlignedPhone> &phones, double take_score)
{
    WordAssessment w;
    w.word = word;
    QStringList expected, heard;
    for (const AlignedPhone &p : phones) {
        expected << p.phone;
        heard << heard_phone(p);
    }
    w.expected_phonemes = ipa_of(expected);
    w.missing = phones.isEmpty() || word_missing(phones);
    w.dp_message = w.missing ? QStringLiteral("16") : QStringLiteral("0");
    w.score = w.missing ? 0 : (word_score(phones) + TAKE_WEIGHT * take_score) / (1.0 + TAKE_WEIGHT);
    if (!w.missing)
        w.heard_phonemes = ipa_of(heard);
    return w;
}

double fluency(const Alignment &a)
{
    if (a.phones.isEmpty())
        return 0;
    int long_pauses = 0, paused = 0;
    for (int f : a.pauses) {
        paused += f;
        if (f > LONG_PAUSE_FRAMES)
            long_pauses += f;
    }
    const double speaking =
        std::max(1, a.speech_last - a.speech_first + 1 - paused) / gop_alignment::FRAMES_PER_SECOND;
    const double rate = a.phones.size() / speaking;
    const double cost = PAUSE_COST * long_pauses / gop_alignment::FRAMES_PER_SECOND
                        + SLOW_COST * std::max(0.0, SLOW_RATE - rate);
    return std::clamp(100.0 - cost, 0.0, 100.0);
}

} // namespace

double phone_score(const AlignedPhone &phone)
{
    const double gop = GOP_UNIT * (phone.forced - phone.competing);
    return 100.0 * std::clamp(1.0 - (GOP_TOP - gop) / GOP_SPAN, 0.0, 1.0);
}

bool word_missing(const QList<AlignedPhone> &phones) { return word_score(phones) < MISSING_WORD_SCORE; }

AssessmentResult score(const Alignment &alignment)
{
    QList<QList<AlignedPhone>> by_word(alignment.words.size());
    for (const AlignedPhone &p : alignment.phones)
        by_word[p.word] << p;
    double take_score = 0;
    for (const AlignedPhone &p : alignment.phones)
        take_score += phone_score(p) / alignment.phones.size();
    QList<WordAssessment> words;
    double score_sum = 0;
    int found = 0;
    for (int i = 0; i < alignment.words.size(); ++i) {
        words << assess_word(alignment.words[i], by_word[i], take_score);
        if (!words.last().missing) {
            score_sum += words.last().score;
            ++found;
        }
    }
    AssessmentResult r;
    r.source = QStringLiteral("gop");
    r.text = alignment.words.join(QLatin1Char(' '));
    const double accuracy = found > 0 ? score_sum / found : 0;
    const double completeness = words.isEmpty() ? 0 : 100.0 * found / words.size();
    const double fluent = found > 0 ? fluency(alignment) : 0;
    r.accuracy = round1(accuracy);
    r.fluency = round1(fluent);
    r.completeness = round1(completeness);
    const double linear = TOTAL_ACCURACY * accuracy + TOTAL_FLUENCY * fluent + TOTAL_OFFSET;
    r.pronunciation = round1(std::clamp(linear, 0.0, 100.0) * completeness / 100.0);
    r.word_details = words;
    r.detail.insert(QStringLiteral("recognizer"), QStringLiteral("强制对齐"));
    return r;
}

void prepare()
{
    phonetics::ensure_loaded();
    gop_alignment::prepare();
}

AssessmentResult assess(const QString &audio_path, const QString &reference)
{
    if (!QFileInfo(audio_path).isFile())
        throw AppError(QStringLiteral("音频文件不存在"));
    const audio_samples::Samples take = read_take(audio_path);
    if (audio_samples::too_short(take.size(), audio_samples::SAMPLE_RATE))
        throw AppError(TOO_SHORT);
    return score(gop_alignment::align(take, reference));
}

} // namespace gop_scoring
