#include "pronunciation/gop_alignment.h"

#include "phonetics/phonetics.h"
#include "recognition/recognition_builtin.h"
#include "utils/app_error.h"

#include <QHash>
#include <QRegularExpression>

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/logmath.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace gop_alignment {
namespace {

const char *const PHONES[] = {"AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D", "DH", "EH", "ER", "EY",
                              "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M", "N",  "NG", "OW", "OY",
                              "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V", "W",  "Y",  "Z",  "ZH"};
const char SENTENCE_SEARCH[] = "sentence";
const char LOOP_SEARCH[] = "phone_loop";
const char SILENCE[] = "<sil>";
// A pause between words costs a little, so that the alignment does not cut a weak phone short
// to explain its frames as silence, yet a real pause still goes to silence.
constexpr float SILENCE_PROBABILITY = 0.1f;

// Each phone is a word of its own in the decoder's dictionary, so that the grammar's segments
// are phones. The prefix keeps them apart from real words ("b", "t").
QString phone_word(const QString &phone) { return QStringLiteral("ph_") + phone.toLower(); }

QStringList decoder_arguments()
{
    const QString dir = builtin_recognizer::model_dir();
    // -compallsen: every frame scores all senones and is normalised by the best of them, the
    // same for both searches, so their log-likelihoods over the same frames compare.
    // -cmn batch: both searches see the same features of the whole take; the live estimate
    // would carry over from the previous decode (the other search, or the previous take).
    // Wide beams: a poorly read phone must still be aligned rather than lose the path.
    return {"-hmm",
            dir + "/en-us",
            "-dict",
            dir + "/cmudict-en-us.dict",
            "-allphone_ci",
            "yes",
            "-compallsen",
            "yes",
            "-cmn",
            "batch",
            "-fsgusefiller",
            "no",
            "-fsgusealtpron",
            "no",
            "-beam",
            "1e-80",
            "-pbeam",
            "1e-80",
            "-wbeam",
            "1e-60",
            "-bestpath",
            "no",
            "-remove_silence",
            "no",
            "-maxhmmpf",
            "-1"};
}

std::mutex decoder_mutex;
std::unique_ptr<builtin_recognizer::SphinxDecoder> decoder; // built on first use

// Caller holds decoder_mutex.
builtin_recognizer::SphinxDecoder &the_decoder()
{
    if (decoder)
        return *decoder;
    auto d = std::make_unique<builtin_recognizer::SphinxDecoder>(
        decoder_arguments(), QStringLiteral("内置发音评分无法启动：找不到声学模型或发音词典（%1）")
                                 .arg(builtin_recognizer::model_dir()));
    ps_decoder_t *ps = d->handle();
    const int count = int(std::size(PHONES));
    for (int i = 0; i < count; ++i)
        ps_add_word(ps, phone_word(QString::fromLatin1(PHONES[i])).toUtf8().constData(), PHONES[i],
                    i == count - 1);
    // No phone language model: every phone may follow any other, so the loop's best phone is
    // the acoustics' own choice.
    if (ps_set_allphone(ps, LOOP_SEARCH, nullptr) < 0)
        throw AppError(QStringLiteral("内置发音评分无法启动：音素循环搜索创建失败"));
    decoder = std::move(d);
    return *decoder;
}

struct Pronunciation {
    QStringList phones; // ARPAbet without stress digits
    int stressed = -1;  // index of the vowel with primary stress, -1 when unknown
};

bool is_vowel(const QString &phone)
{
    return phone.size() >= 2 && QStringLiteral("AEIOU").contains(phone[0]);
}

QString without_stress(QString token)
{
    token = token.toUpper();
    while (!token.isEmpty() && token.back().isDigit())
        token.chop(1);
    return token;
}

// Which vowel (counting from 0) carries primary stress in the stressed spelling, -1 if none.
int stressed_vowel_ordinal(const QStringList &stressed_tokens)
{
    int vowel = 0;
    for (const QString &t : stressed_tokens) {
        if (!is_vowel(without_stress(t)))
            continue;
        if (t.endsWith(QLatin1Char('1')))
            return vowel;
        ++vowel;
    }
    return -1;
}

QStringList stressed_spelling(const QString &word)
{
    try {
        return phonetics::arpabet(word);
    } catch (const std::exception &) {
        return {}; // no stress information; the word is still aligned from the decoder's dictionary
    }
}

Pronunciation with_stress(const QStringList &phones, int ordinal)
{
    Pronunciation p{phones, -1};
    int vowel = 0;
    for (int i = 0; i < phones.size() && ordinal >= 0; ++i)
        if (is_vowel(phones[i]) && vowel++ == ordinal)
            p.stressed = i;
    return p;
}

// Every pronunciation of a word: the recogniser's dictionary's variants (word, word(2), …),
// else the rules' spelling (see phonetics::arpabet). Empty when neither knows the word.
// Caller holds decoder_mutex.
QList<Pronunciation> pronunciations(const QString &word)
{
    ps_decoder_t *ps = the_decoder().handle();
    const QString lower = word.toLower();
    const QStringList stressed = stressed_spelling(lower);
    const int ordinal = stressed_vowel_ordinal(stressed);
    QList<Pronunciation> out;
    for (int variant = 1; variant <= 9; ++variant) {
        const QString key = variant == 1 ? lower : QStringLiteral("%1(%2)").arg(lower).arg(variant);
        char *phones = ps_lookup_word(ps, key.toUtf8().constData());
        if (!phones)
            break;
        out << with_stress(QString::fromLatin1(phones).split(QLatin1Char(' '), Qt::SkipEmptyParts), ordinal);
        ckd_free(phones);
    }
    if (out.isEmpty() && !stressed.isEmpty()) {
        QStringList phones;
        for (const QString &t : stressed)
            phones << without_stress(t);
        out << with_stress(phones, ordinal);
    }
    return out;
}

struct GrammarWord {
    int word = 0; // index into the sentence's words
    QList<Pronunciation> variants;
};

// The sentence as a grammar: one path per pronunciation of each word in turn, silence allowed
// before, between and after the words. Owned by the caller.
fsg_model_t *sentence_grammar(ps_decoder_t *ps, const QList<GrammarWord> &words)
{
    int states = 1;
    for (const GrammarWord &w : words) {
        states += 1;
        for (const Pronunciation &p : w.variants)
            states += int(p.phones.size()) - 1;
    }
    logmath_t *lmath = ps_get_logmath(ps);
    fsg_model_t *fsg = fsg_model_init(SENTENCE_SEARCH, lmath, 1.0f, states);
    fsg->start_state = 0;
    int state = 0, next_free = 1;
    fsg_model_add_silence(fsg, SILENCE, state, SILENCE_PROBABILITY);
    for (const GrammarWord &w : words) {
        const int end = next_free++;
        for (const Pronunciation &p : w.variants) {
            int from = state;
            for (int i = 0; i < p.phones.size(); ++i) {
                const int to = i + 1 == p.phones.size() ? end : next_free++;
                const int id = fsg_model_word_add(fsg, phone_word(p.phones[i]).toUtf8().constData());
                fsg_model_trans_add(fsg, from, to, 0, id);
                from = to;
            }
        }
        state = end;
        fsg_model_add_silence(fsg, SILENCE, state, SILENCE_PROBABILITY);
    }
    fsg->final_state = state;
    return fsg;
}

// Matches the aligned phone tokens to the words' pronunciations in order (the grammar allows
// nothing else, but variants may share a prefix). Fills `chosen` with one variant per word.
bool match_variants(const QStringList &tokens, int at, const QList<GrammarWord> &words, int w,
                    QList<int> &chosen)
{
    if (w == words.size())
        return at == tokens.size();
    for (int v = 0; v < words[w].variants.size(); ++v) {
        const QStringList &phones = words[w].variants[v].phones;
        if (tokens.mid(at, phones.size()) != phones)
            continue;
        chosen[w] = v;
        if (match_variants(tokens, at + int(phones.size()), words, w + 1, chosen))
            return true;
    }
    return false;
}

double natural_log(ps_decoder_t *ps, int score) { return logmath_log_to_ln(ps_get_logmath(ps), score); }

// The loop's log-likelihood spread evenly over each of its segments' frames, and its phone per
// frame (empty for silence and noise).
struct LoopFrames {
    std::vector<double> score;
    QStringList phone;
};

LoopFrames loop_frames(ps_decoder_t *ps, const QList<builtin_recognizer::SphinxDecoder::Segment> &segments,
                       int frames)
{
    LoopFrames out{std::vector<double>(size_t(std::max(frames, 0)), 0.0), QStringList()};
    for (int i = 0; i < frames; ++i)
        out.phone << QString();
    for (const auto &s : segments) {
        const int first = std::max(0, s.first_frame), last = std::min(frames - 1, s.last_frame);
        if (last < first)
            continue;
        const double per_frame = natural_log(ps, s.acoustic_score) / (s.last_frame - s.first_frame + 1);
        const bool filler = s.token.startsWith(QLatin1Char('+')) || s.token == QLatin1String("SIL");
        for (int f = first; f <= last; ++f) {
            out.score[size_t(f)] = per_frame;
            out.phone[f] = filler ? QString() : s.token;
        }
    }
    return out;
}

void compare_with_loop(AlignedPhone &p, const LoopFrames &loop)
{
    QHash<QString, int> votes;
    double sum = 0;
    int n = 0;
    for (int f = p.first_frame; f <= p.last_frame && f < int(loop.score.size()); ++f, ++n) {
        sum += loop.score[size_t(f)];
        ++votes[loop.phone[f]];
    }
    p.competing = n > 0 ? sum / n : p.forced;
    int best = 0;
    for (auto it = votes.begin(); it != votes.end(); ++it)
        if (it.value() > best)
            best = it.value(), p.heard = it.key();
}

QList<builtin_recognizer::SphinxDecoder::Segment>
decode_with(builtin_recognizer::SphinxDecoder &d, const char *search, const audio_samples::Samples &samples)
{
    if (ps_set_search(d.handle(), search) < 0)
        return {};
    return d.decode(samples);
}

} // namespace

QStringList sentence_words(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[^A-Za-z'\\-]+"));
    QStringList out;
    for (const QString &w : text.split(separators, Qt::SkipEmptyParts)) {
        QString word = w;
        while (word.startsWith(QLatin1Char('\'')) || word.startsWith(QLatin1Char('-')))
            word.remove(0, 1);
        while (word.endsWith(QLatin1Char('\'')) || word.endsWith(QLatin1Char('-')))
            word.chop(1);
        if (!word.isEmpty())
            out << word.toLower();
    }
    return out;
}

void prepare()
{
    builtin_recognizer::check_model();
    std::lock_guard guard(decoder_mutex);
    the_decoder();
}

Alignment align(const audio_samples::Samples &samples, const QString &sentence)
{
    builtin_recognizer::check_model();
    Alignment out;
    out.words = sentence_words(sentence);
    std::lock_guard guard(decoder_mutex);
    builtin_recognizer::SphinxDecoder &d = the_decoder();
    ps_decoder_t *ps = d.handle();

    QList<GrammarWord> words;
    for (int i = 0; i < out.words.size(); ++i) {
        GrammarWord w{i, pronunciations(out.words[i])};
        if (!w.variants.isEmpty())
            words << w;
    }
    if (words.isEmpty())
        return out;
    fsg_model_t *fsg = sentence_grammar(ps, words);
    const int set = ps_set_fsg(ps, SENTENCE_SEARCH, fsg);
    fsg_model_free(fsg); // the search keeps its own reference
    if (set < 0)
        throw AppError(QStringLiteral("内置发音评分无法为这句话建立对齐语法"));

    const auto aligned = decode_with(d, SENTENCE_SEARCH, samples);
    out.total_frames = ps_get_n_frames(ps);
    const LoopFrames loop = loop_frames(ps, decode_with(d, LOOP_SEARCH, samples), out.total_frames);

    QStringList tokens;
    QList<const builtin_recognizer::SphinxDecoder::Segment *> phone_segments;
    for (const auto &s : aligned)
        if (s.token.startsWith(QLatin1String("ph_"))) {
            tokens << s.token.mid(3).toUpper();
            phone_segments << &s;
        }
    QList<int> chosen(words.size(), 0);
    if (tokens.isEmpty() || !match_variants(tokens, 0, words, 0, chosen))
        return out; // the path never reached the sentence's end: nothing aligned

    int k = 0, previous_end = -1;
    for (int w = 0; w < words.size(); ++w) {
        const Pronunciation &p = words[w].variants[chosen[w]];
        for (int i = 0; i < p.phones.size(); ++i, ++k) {
            const auto *s = phone_segments[k];
            AlignedPhone a;
            a.word = words[w].word;
            a.phone = p.phones[i];
            a.stressed = i == p.stressed;
            a.first_frame = s->first_frame;
            a.last_frame = s->last_frame;
            a.forced = natural_log(ps, s->acoustic_score) / a.frames();
            compare_with_loop(a, loop);
            if (i == 0 && previous_end >= 0)
                out.pauses << std::max(0, a.first_frame - previous_end - 1);
            out.phones << a;
        }
        previous_end = out.phones.last().last_frame;
    }
    out.speech_first = out.phones.first().first_frame;
    out.speech_last = out.phones.last().last_frame;
    return out;
}

} // namespace gop_alignment
