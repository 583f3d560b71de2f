#include "pronunciation/local_scoring.h"

#include "audio/wav.h"
#include "models/model_registry.h"
#include "phonetics/phonetics.h"
#include "pronunciation/score_rounding.h"
#include "pronunciation/sequence_match.h"
#include "recognition/audio_samples.h"
#include "recognition/local_engine.h"
#include "utils/app_error.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace local_scoring {
namespace {

// Lower-case words of the letters a-z only (apostrophes and digits split or vanish).
QStringList letter_words(const QString &text)
{
    static const QRegularExpression non_letters(QStringLiteral("[^a-z ]"));
    return text.toLower()
        .replace(non_letters, QStringLiteral(" "))
        .split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Lower-case pieces of letters, digits and apostrophes: the words that get a record.
QStringList record_words(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9']+"));
    return text.toLower().split(separators, Qt::SkipEmptyParts);
}

double similarity_percent(bool a_empty, bool b_empty, double ratio)
{
    if (a_empty && b_empty)
        return 100.0;
    if (a_empty || b_empty)
        return 0.0;
    return std::clamp(ratio * 100.0, 0.0, 100.0);
}

QString ipa_of(const QString &word) { return phonetics::to_ipa(phonetics::arpabet(word)); }

// A reference word that was not heard as such: its closest transcript word, if close enough.
WordAssessment closest_word(const QString &word, const QStringList &heard)
{
    double best = 0;
    QString best_word;
    for (const QString &h : heard) {
        const double r = sequence_match::ratio(word, h);
        if (r > best) {
            best = r;
            best_word = h;
        }
    }
    WordAssessment out{word, 0.0, QStringLiteral("16"), true};
    if (best >= 0.6) {
        out = {word, best * 100.0, QStringLiteral("0"), false};
        out.heard_phonemes = ipa_of(best_word);
    }
    return out;
}

} // namespace

void ensure_converter() { phonetics::ensure_loaded(); }

QStringList text_to_phonemes(const QString &text)
{
    ensure_converter();
    return phonetics::sentence_tokens(text);
}

double phoneme_similarity(const QStringList &reference, const QStringList &heard)
{
    return similarity_percent(reference.isEmpty(), heard.isEmpty(), sequence_match::ratio(reference, heard));
}

double text_similarity(const QString &reference, const QString &transcript)
{
    const QStringList a = letter_words(reference), b = letter_words(transcript);
    return similarity_percent(a.isEmpty(), b.isEmpty(), sequence_match::ratio(a, b));
}

double word_coverage(const QString &reference, const QString &transcript)
{
    const QStringList words = letter_words(reference);
    if (words.isEmpty())
        return 100.0;
    const QStringList said = letter_words(transcript);
    const QSet<QString> heard(said.begin(), said.end());
    const auto found =
        std::count_if(words.begin(), words.end(), [&heard](const QString &w) { return heard.contains(w); });
    return 100.0 * double(found) / double(words.size());
}

QList<WordAssessment> word_results(const QString &reference, const QString &transcript)
{
    const QStringList ref = record_words(reference), heard = record_words(transcript);
    QList<WordAssessment> out;
    using sequence_match::OpTag;
    for (const auto &op : sequence_match::opcodes(ref, heard)) {
        if (op.tag == OpTag::Insert)
            continue;
        for (int i = op.a_begin; i < op.a_end; ++i) {
            WordAssessment w = op.tag == OpTag::Equal
                                   ? WordAssessment{ref[i], 100.0, QStringLiteral("0"), false}
                                   : closest_word(ref[i], heard);
            w.expected_phonemes = ipa_of(ref[i]);
            if (op.tag == OpTag::Equal)
                w.heard_phonemes = w.expected_phonemes;
            out.append(w);
        }
    }
    return out;
}

AssessmentResult score_transcript(const QString &reference, const QString &transcript)
{
    const QStringList ref_phonemes = text_to_phonemes(reference);
    const QStringList heard_phonemes = text_to_phonemes(transcript);
    const double accuracy = phoneme_similarity(ref_phonemes, heard_phonemes);
    const double fluency = text_similarity(reference, transcript);
    const double completeness = word_coverage(reference, transcript);
    AssessmentResult r;
    r.source = QStringLiteral("local");
    r.text = transcript;
    r.pronunciation = round1(0.5 * accuracy + 0.3 * fluency + 0.2 * completeness);
    r.accuracy = round1(accuracy);
    r.fluency = round1(fluency);
    r.completeness = round1(completeness);
    r.word_details = word_results(reference, transcript);
    r.detail = QJsonObject{{"reference_phonemes", ref_phonemes.join(QLatin1Char(' '))},
                           {"hypothesis_phonemes", heard_phonemes.join(QLatin1Char(' '))}};
    return r;
}

void prepare()
{
    ensure_converter();
    local_engine::prepare_for_scoring();
}

AssessmentResult assess(const QString &audio_path, const QString &reference)
{
    if (!QFileInfo(audio_path).isFile())
        throw AppError(QStringLiteral("音频文件不存在"));
    const audio::Audio audio = audio::load_audio(audio_path);
    const TimedResult heard = local_engine::transcribe_for_scoring(audio.samples, audio.sample_rate);
    const QString transcript = heard.text.trimmed();
    if (transcript.isEmpty())
        throw AppError(QStringLiteral("未能识别到语音，请靠近麦克风重试"));
    AssessmentResult r = score_transcript(reference, transcript);
    // Which recogniser heard the take, for the panel's engine line: an installed model that
    // would not load was not it.
    r.detail.insert(QStringLiteral("recognizer"), heard.recognizer == QLatin1String("whisper")
                                                      ? QStringLiteral("Whisper")
                                                      : QStringLiteral("内置识别"));
    return r;
}

} // namespace local_scoring
