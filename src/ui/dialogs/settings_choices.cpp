#include "ui/dialogs/settings_choices.h"

#include "ai/ai_providers.h"
#include "learning/speech/builtin_tts.h"
#include "learning/speech/piper_tts.h"
#include "learning/translation/marian_runtime.h"
#include "models/model_registry.h"
#include "storage/settings.h"

namespace settings_choices {

const std::vector<Provider> &providers()
{
    // The chat client owns the presets, so the dialog offers exactly what a request can reach.
    static const std::vector<Provider> table = [] {
        std::vector<Provider> t;
        for (const ai::ProviderPreset &p : ai::provider_presets())
            t.push_back({QString::fromUtf8(p.label), QString::fromLatin1(p.id), p.models,
                         QString::fromLatin1(p.base_url), QString::fromLatin1(p.model)});
        return t;
    }();
    return table;
}

const Provider &provider_by_text(const QString &text)
{
    for (const Provider &p : providers())
        if (p.text == text)
            return p;
    return providers().back();
}

const Provider &provider_by_id(const QString &id)
{
    for (const Provider &p : providers())
        if (p.id == id)
            return p;
    return providers().back();
}

bool is_known_provider_text(const QString &text)
{
    for (const Provider &p : providers())
        if (p.text == text)
            return true;
    return false;
}

QString ChoiceTable::text_of(const QString &value) const
{
    for (const Choice &c : entries)
        if (c.value == value)
            return c.text;
    return text_of(fallback);
}

QString ChoiceTable::value_of(const QString &text) const
{
    for (const Choice &c : entries)
        if (c.text == text)
            return c.value;
    return fallback;
}

namespace {

Choice entry(const char *text, const char *value)
{
    return {QString::fromUtf8(text), QString::fromLatin1(value)};
}

// The offline voice needs neither network nor download, so both voice boxes offer it.
const char *const BUILTIN_VOICE_TEXT = "内置离线语音（flite）";

} // namespace

const ChoiceTable &word_voices()
{
    static const ChoiceTable t{"tts_engine",
                               QStringLiteral("auto"),
                               {entry("自动（Edge → Piper → 有道 → Google）", "auto"),
                                entry("Edge TTS（在线，默认）", "edge"), entry("Piper TTS（本地）", "piper"),
                                entry("有道词典发音（在线）", "youdao"), entry("Google TTS", "gtts"),
                                entry(BUILTIN_VOICE_TEXT, "builtin")}};
    return t;
}

const ChoiceTable &sentence_voices()
{
    static const ChoiceTable t{"sentence_tts_engine",
                               QStringLiteral("edge"),
                               {entry("自动（Edge → Piper → Google）", "auto"),
                                entry("Edge TTS（在线，默认）", "edge"), entry("Piper TTS（本地）", "piper"),
                                entry("Google TTS", "gtts"), entry(BUILTIN_VOICE_TEXT, "builtin")}};
    return t;
}

const ChoiceTable &recognition_engines()
{
    static const ChoiceTable t{"speech_engine",
                               QStringLiteral("local"),
                               {entry("本地 Whisper", "local"), entry("讯飞实时转写大模型", "xfyun_rt"),
                                entry("讯飞同声传译", "xfyun_si"), entry("Deepgram", "deepgram")}};
    return t;
}

const ChoiceTable &translation_engines()
{
    static const ChoiceTable t{"translation_engine",
                               QStringLiteral("baidu"),
                               {entry("百度翻译", "baidu"), entry("讯飞机器翻译", "xfyun"),
                                entry("小牛翻译", "xiaoniu"), entry("腾讯翻译", "tencent"),
                                entry("DeepL", "deepl"), entry("本地 OPUS-MT (离线)", "opus")}};
    return t;
}

const ChoiceTable &evaluation_engines()
{
    static const ChoiceTable t{
        "pronunciation_engine",
        QStringLiteral("local"),
        {entry("本地（Whisper／逐音素对齐）", "local"), entry("逐音素对齐（离线）", "gop"),
         entry("内置识别转写比对（离线）", "local_transcript"), entry("内置音素（离线）", "builtin_phoneme"),
         entry("本地 wav2vec2 音素", "wav2vec2"), entry("阿里云在线", "aliyun"), entry("讯飞在线", "xfyun")}};
    return t;
}

const ChoiceTable &ise_categories()
{
    static const ChoiceTable t{"xfyun_ise_category",
                               QStringLiteral("auto"),
                               {entry("自动判断", "auto"), entry("单词 (read_word)", "read_word"),
                                entry("句子 (read_sentence)", "read_sentence"),
                                entry("篇章 (read_chapter)", "read_chapter")}};
    return t;
}

const ChoiceTable &aliyun_endpoints()
{
    static const ChoiceTable t{"aliyun_endpoint",
                               QStringLiteral("production"),
                               {entry("正式环境", "production"), entry("测试环境", "trial")}};
    return t;
}

const ChoiceTable &dictionary_sources()
{
    static const ChoiceTable t{"dictionary_source",
                               QStringLiteral("free_dict"),
                               {entry("免费在线英文词典（无需密钥，api.dictionaryapi.dev）", "free_dict"),
                                entry("有道词典", "youdao"), entry("金山词霸", "iciba"),
                                entry("在线翻译", "online_translation"), entry("离线词典", "offline")}};
    return t;
}

Readiness readiness(const ChoiceTable &table, const QString &value)
{
    const bool voice = &table == &word_voices() || &table == &sentence_voices();
    if (voice && value == QLatin1String("piper")) {
        if (piper_tts::_find_model_file().isEmpty())
            return {MODEL_MISSING_NOTE, true};
        if (piper_tts::_find_runtime().isEmpty())
            return {QStringLiteral("未找到 piper 程序，无法本地发音")};
    }
    if (voice && value == QLatin1String("builtin") && builtin_tts::_find_runtime().isEmpty())
        return {QStringLiteral("未安装 flite，内置离线语音不可用")};
    if (&table == &translation_engines() && value == QLatin1String("opus")) {
        if (!model_registry::is_opus_installed())
            return {MODEL_MISSING_NOTE, true};
        if (!marian_runtime())
            return {QStringLiteral("此版本没有可运行本地翻译模型的推理组件，暂时无法离线翻译")};
    }
    const bool whisper_box = &table == &recognition_engines() || &table == &evaluation_engines();
    if (whisper_box && value == QLatin1String("local") && !model_registry::is_whisper_installed())
        return {MODEL_MISSING_NOTE, true};
    if (&table == &evaluation_engines() && value == QLatin1String("wav2vec2")
        && !model_registry::is_wav2vec2_installed())
        return {MODEL_MISSING_NOTE, true};
    return {};
}

} // namespace settings_choices
