#include "pronunciation/phoneme_recognizers.h"

#include "models/model_registry.h"
#include "phonetics/phonetics.h"
#include "pronunciation/phoneme_scoring.h"
#include "recognition/recognition_builtin.h"
#include "utils/app_error.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace phoneme_recognizers {
namespace {

// Phone-loop settings for phoneme recognition: wide beams so the loop keeps alternatives,
// context-independent phones and a weighted phone language model.
QStringList phone_loop_arguments()
{
    const QString dir = builtin_recognizer::model_dir();
    return {"-hmm",
            dir + "/en-us",
            "-allphone",
            dir + "/en-us-phone.lm.bin",
            "-allphone_ci",
            "yes",
            "-beam",
            "1e-20",
            "-pbeam",
            "1e-20",
            "-lw",
            "2.0",
            "-backtrace",
            "no",
            "-remove_silence",
            "no"};
}

// The one owner of the phone-loop decoder and its configuration.
class PhoneLoop {
public:
    PhoneLoop()
    {
        err_set_logfp(nullptr);
        QStringList arguments = phone_loop_arguments();
        // Extra "-name value" pairs, for trying settings by hand.
        arguments +=
            qEnvironmentVariable("CORVANE_PHONE_LOOP_OPTIONS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        builtin_recognizer::start_decoder(arguments, config_, decoder_);
        if (!decoder_) {
            release();
            throw AppError(QStringLiteral("内置音素识别无法启动：找不到声学模型或音素模型（%1）")
                               .arg(builtin_recognizer::model_dir()));
        }
    }
    ~PhoneLoop() { release(); }
    PhoneLoop(const PhoneLoop &) = delete;
    PhoneLoop &operator=(const PhoneLoop &) = delete;

    QStringList decode(const std::vector<int16_t> &pcm)
    {
        QStringList phones;
        if (ps_start_utt(decoder_) < 0)
            return phones;
        ps_process_raw(decoder_, pcm.data(), pcm.size(), FALSE, TRUE);
        ps_end_utt(decoder_);
        for (ps_seg_t *seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg))
            phones << QString::fromUtf8(ps_seg_word(seg));
        return phones;
    }

private:
    void release()
    {
        if (decoder_)
            ps_free(decoder_);
        if (config_)
            cmd_ln_free_r(config_);
        decoder_ = nullptr;
        config_ = nullptr;
    }

    cmd_ln_t *config_ = nullptr;
    ps_decoder_t *decoder_ = nullptr;
};

std::mutex phone_loop_mutex;
std::unique_ptr<PhoneLoop> phone_loop; // built on first use; a failed build keeps nothing

std::vector<int16_t> pcm16(const audio_samples::Samples &samples)
{
    std::vector<int16_t> out(samples.size());
    std::transform(samples.begin(), samples.end(), out.begin(),
                   [](float s) { return int16_t(std::clamp(s, -1.0f, 1.0f) * 32767.0f); });
    return out;
}

void prepare_phone_loop()
{
    std::lock_guard guard(phone_loop_mutex);
    if (!phone_loop)
        phone_loop = std::make_unique<PhoneLoop>();
}

} // namespace

Vocabulary load_vocabulary(const QString &model_dir)
{
    QFile file(model_dir + QStringLiteral("/vocab.json"));
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(WAV2VEC2_LOAD_FAILED);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw AppError(WAV2VEC2_LOAD_FAILED);
    Vocabulary v;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        v.phonemes.insert(it.value().toInt(), it.key());
    v.blank_id = object.contains("<pad>") ? object.value("<pad>").toInt()
                 : object.contains("<s>") ? object.value("<s>").toInt()
                                          : 0;
    return v;
}

void prepare_wav2vec2()
{
    const QString dir = model_registry::wav2vec2_model_dir();
    for (const QString &name : {QStringLiteral("config.json"), QStringLiteral("preprocessor_config.json"),
                                model_registry::WEIGHTS_FILE})
        if (!QFileInfo(dir + QLatin1Char('/') + name).isFile())
            throw AppError(WAV2VEC2_LOAD_FAILED);
    load_vocabulary(dir);
    // TODO(neural runtime): the checkpoint's network runs here once a runtime is built in;
    // until then the model is known good and only the runtime is missing.
    throw AppError(WAV2VEC2_RUNTIME_MISSING);
}

QStringList phones_to_ipa(const QStringList &phones)
{
    QStringList out;
    for (const QString &p : phones) {
        const QString ipa = phonetics::ipa_symbol(p); // SIL and +NSN+ style fillers give nothing
        if (!ipa.isEmpty())
            out << phoneme_scoring::normalise(ipa);
    }
    return out;
}

QStringList builtin_phonemes(const audio_samples::Samples &samples)
{
    std::lock_guard guard(phone_loop_mutex);
    if (!phone_loop)
        phone_loop = std::make_unique<PhoneLoop>();
    return phones_to_ipa(phone_loop->decode(pcm16(samples)));
}

AssessmentResult assess_wav2vec2(const QString &audio_path, const QString &reference)
{
    return phoneme_scoring::assess(
        audio_path, reference, prepare_wav2vec2,
        [](const audio_samples::Samples &) -> QStringList { throw AppError(WAV2VEC2_RUNTIME_MISSING); },
        QStringLiteral("wav2vec2"));
}

AssessmentResult assess_builtin(const QString &audio_path, const QString &reference)
{
    // Beyond the wav2vec2 rules: words get their own phonemes, not an equal share.
    AssessmentResult r =
        phoneme_scoring::assess(audio_path, reference, prepare_phone_loop, builtin_phonemes,
                                QStringLiteral("builtin_phoneme"), phoneme_scoring::WordSplit::ByWord);
    // The overall score is the accuracy alone: the phone loop emits phones freely, so its
    // completeness and length ratio did not follow expert ratings of learners (on the tuning
    // half of bench_pronunciation's recordings, completeness correlated negatively).
    r.pronunciation = r.accuracy;
    return r;
}

} // namespace phoneme_recognizers
