#include "pronunciation/phoneme_scoring.h"

#include "audio/resample.h"
#include "audio/wav.h"
#include "phonetics/phonetics.h"
#include "pronunciation/local_scoring.h"
#include "pronunciation/score_rounding.h"
#include "utils/app_error.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace phoneme_scoring {
namespace {

const QString NOTHING_HEARD = QStringLiteral("未识别到语音，请靠近麦克风重试");
constexpr int MIN_SAMPLES = 3200; // 0.2 s at 16 kHz

double substitution_cost(const QString &a, const QString &b)
{
    if (a == b)
        return 0.0;
    return is_vowel(a) == is_vowel(b) ? 0.5 : 1.0;
}

enum class Step { Diagonal, Up, Left };

// Words of the reference as the phoneme engines name them: runs of letters and apostrophes.
QStringList reference_words(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[^A-Za-z']+"));
    return text.split(separators, Qt::SkipEmptyParts);
}

int ok_count(const QList<PhonemeOp> &ops, int begin, int end)
{
    return int(std::count_if(ops.begin() + begin, ops.begin() + end,
                             [](const PhonemeOp &op) { return op.kind == PhonemeOp::Ok; }));
}

// A word's record over its share of the operations, without a score; missing when it has
// none or all of them are misses.
WordAssessment word_record(const QString &word, const QList<PhonemeOp> &ops, int begin, int end)
{
    WordAssessment w{word, 0.0, QStringLiteral("0"), true};
    QStringList expected, heard;
    int missed = 0;
    for (int i = begin; i < end; ++i) {
        missed += ops[i].kind == PhonemeOp::Miss;
        expected << ops[i].expected;
        if (!ops[i].heard.isEmpty())
            heard << ops[i].heard;
    }
    w.missing = begin >= end || missed == end - begin;
    w.expected_phonemes = expected.join(QLatin1Char(' '));
    w.heard_phonemes = heard.join(QLatin1Char(' '));
    return w;
}

} // namespace

QString normalise(const QString &phoneme)
{
    QString out = phoneme;
    out.remove(QChar(0x02D0)).remove(QChar(0x02C8)).remove(QChar(0x02CC));
    return out.trimmed();
}

bool is_vowel(const QString &phoneme)
{
    static const QString vowels = QStringLiteral("ɑæʌɔaeɛɝoʊuiɪəɐɜ");
    return std::any_of(phoneme.begin(), phoneme.end(), [](QChar c) { return vowels.contains(c); });
}

Alignment align(const QStringList &reference, const QStringList &heard)
{
    const int n = int(reference.size()), m = int(heard.size());
    Alignment out;
    if (n == 0)
        return out;
    std::vector<std::vector<double>> cost(n + 1, std::vector<double>(m + 1, 0.0));
    std::vector<std::vector<Step>> step(n + 1, std::vector<Step>(m + 1, Step::Diagonal));
    for (int i = 1; i <= n; ++i) {
        cost[i][0] = i;
        step[i][0] = Step::Up;
    }
    for (int j = 1; j <= m; ++j) {
        cost[0][j] = j;
        step[0][j] = Step::Left;
    }
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= m; ++j) {
            const double diagonal = cost[i - 1][j - 1] + substitution_cost(reference[i - 1], heard[j - 1]);
            const double up = cost[i - 1][j] + 1.0, left = cost[i][j - 1] + 1.0;
            // Strict comparisons keep the earlier candidate on a tie.
            cost[i][j] = diagonal;
            step[i][j] = Step::Diagonal;
            if (up < cost[i][j]) {
                cost[i][j] = up;
                step[i][j] = Step::Up;
            }
            if (left < cost[i][j]) {
                cost[i][j] = left;
                step[i][j] = Step::Left;
            }
        }
    }
    for (int i = n, j = m; i > 0 || j > 0;) {
        switch (step[i][j]) {
        case Step::Diagonal: {
            const QString &a = reference[i - 1], &b = heard[j - 1];
            out.ops.append({a == b ? PhonemeOp::Ok : PhonemeOp::Sub, a, b});
            --i, --j;
            break;
        }
        case Step::Up:
            out.ops.append({PhonemeOp::Miss, reference[i - 1], {}});
            --i;
            break;
        case Step::Left:
            --j;
            break;
        }
    }
    std::reverse(out.ops.begin(), out.ops.end());
    out.cost = cost[n][m];
    out.accuracy = round1(std::max(0.0, 100.0 * (1.0 - out.cost / n)));
    return out;
}

QStringList ctc_decode(const std::vector<int> &frame_ids, const QHash<int, QString> &vocabulary, int blank_id)
{
    QStringList out;
    int previous = -1;
    for (int id : frame_ids) {
        const bool repeat = id == previous;
        previous = id;
        if (repeat || id == blank_id)
            continue;
        const QString phoneme = vocabulary.value(id);
        if (phoneme.isEmpty() || phoneme.startsWith(QLatin1Char('<')))
            continue;
        const QString clean = normalise(phoneme);
        if (!clean.isEmpty())
            out << clean;
    }
    return out;
}

QStringList reference_phonemes(const QString &reference)
{
    QStringList out;
    for (const QString &token : local_scoring::text_to_phonemes(reference)) {
        const QString ipa = phonetics::ipa_symbol(token);
        if (!ipa.isEmpty())
            out << normalise(ipa);
    }
    return out;
}

QList<WordAssessment> word_details(const QString &reference_text, const QList<PhonemeOp> &ops)
{
    const QStringList words = reference_words(reference_text);
    QList<WordAssessment> out;
    if (words.isEmpty() || ops.isEmpty()) {
        for (const QString &w : words)
            out.append({w, 0.0, QStringLiteral("0"), false});
        return out;
    }
    const int per = std::max<int>(1, int(ops.size() / words.size()));
    for (int k = 0; k < words.size(); ++k) {
        const int begin = k * per;
        const int end =
            k + 1 == words.size() ? int(ops.size()) : std::min<int>((k + 1) * per, int(ops.size()));
        WordAssessment w = word_record(words[k], ops, begin, end);
        if (begin < end)
            w.score = round1(100.0 * ok_count(ops, begin, end) / (end - begin));
        out.append(w);
    }
    return out;
}

QList<WordAssessment> word_details_by_word(const QString &reference_text, const QList<PhonemeOp> &ops)
{
    const QStringList words = reference_words(reference_text);
    QList<int> counts;
    int total = 0;
    for (const QString &word : words) {
        int count = 0;
        for (const QString &token : phonetics::arpabet(word))
            count += !phonetics::ipa_symbol(token).isEmpty();
        counts << count;
        total += count;
    }
    if (words.isEmpty() || total != ops.size())
        return word_details(reference_text, ops);
    QList<WordAssessment> out;
    for (int k = 0, begin = 0; k < words.size(); begin += counts[k], ++k) {
        const int end = begin + counts[k];
        WordAssessment w = word_record(words[k], ops, begin, end);
        if (begin < end)
            w.score = round1(100.0 * ok_count(ops, begin, end) / (end - begin));
        out.append(w);
    }
    return out;
}

AssessmentResult score(const QString &reference_text, const QStringList &reference, const QStringList &heard,
                       const QString &source, WordSplit split)
{
    if (heard.isEmpty())
        throw AppError(NOTHING_HEARD);
    const Alignment alignment = align(reference, heard);
    const int n = int(reference.size()), m = int(heard.size());
    const auto spoken = std::count_if(alignment.ops.begin(), alignment.ops.end(),
                                      [](const PhonemeOp &op) { return op.kind != PhonemeOp::Miss; });
    AssessmentResult r;
    r.source = source;
    r.accuracy = alignment.accuracy;
    r.completeness = round1(100.0 * double(spoken) / double(std::max(n, 1)));
    r.fluency = n > 0 && m > 0 ? round1(100.0 * std::min(m, n) / std::max(m, n)) : 0.0;
    r.pronunciation = round1(0.6 * r.accuracy + 0.25 * r.completeness + 0.15 * r.fluency);
    r.word_details = split == WordSplit::ByWord ? word_details_by_word(reference_text, alignment.ops)
                                                : word_details(reference_text, alignment.ops);
    r.detail = QJsonObject{{"reference_phonemes", reference.join(QLatin1Char(' '))},
                           {"hypothesis_phonemes", heard.join(QLatin1Char(' '))}};
    return r;
}

AssessmentResult assess(const QString &audio_path, const QString &reference,
                        const std::function<void()> &prepare, const PhonemeRecognizer &recognize,
                        const QString &source, WordSplit split)
{
    const QStringList expected = reference_phonemes(reference);
    prepare();
    if (!QFileInfo(audio_path).isFile())
        throw AppError(QStringLiteral("音频文件不存在"));
    const audio::Audio audio = audio::load_audio(audio_path);
    // The phone loop is PocketSphinx's: a narrowband take is raised the way its model hears best.
    const audio_samples::Samples samples = audio::resample(
        audio.samples, audio.sample_rate, audio_samples::SAMPLE_RATE, audio::Upsampling::Repeat);
    const QStringList heard = int(samples.size()) < MIN_SAMPLES ? QStringList() : recognize(samples);
    return score(reference, expected, heard, source, split);
}

} // namespace phoneme_scoring
