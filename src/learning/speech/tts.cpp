/*
 * Picks a speech engine for a word, falls back to others when one fails, and drives one shared
 * player for the resulting files. speak reads the settings on each call, then either runs a single
 * forced engine, whose exception reaches the caller, or walks ENGINES until one returns a path.
 * speak_text skips that choice and goes straight to Edge. Engine steps are reported through
 * log_line, which also feeds an optional observer guarded by its own mutex.
 */
#include "learning/speech/tts.h"

#include "audio/wav.h"
#include "learning/speech/baidu_tts.h"
#include "learning/speech/builtin_tts.h"
#include "learning/speech/edge_tts.h"
#include "learning/speech/google_tts.h"
#include "learning/speech/piper_tts.h"
#include "learning/speech/tts_common.h"
#include "learning/speech/youdao_voice.h"
#include "player/core/short_audio_player.h"
#include "storage/settings.h"
#include "utils/app_error.h"
#include "utils/runtime_log.h"

#include <mutex>

namespace tts {

namespace {

const QString CHAIN_FAILED = QStringLiteral("无法生成发音。请保持联网使用 Edge / Google TTS，或下载 Piper 模型。");

// One row of the engine table. The %1 in use_line takes the word, the one in fail_line takes the
// error message.
struct Engine {
    const char *id;
    QString (*speak)(const QString &word);
    const char *use_line;    // logged before the engine runs
    const char *fail_line;   // logged when it failed, in the chain
};

// Fixes the accent, since a default argument is not part of a function pointer's type and
// Engine::speak passes the word alone.
QString youdao_us(const QString &word) { return youdao_voice::speak(word, QStringLiteral("us")); }

// In chain order; the chain skips Baidu without keys.
const Engine ENGINES[] = {
    {"edge", edge_tts::speak, "[TTS] 使用 Edge TTS：%1", "[TTS] Edge TTS 失败：%1"},
    {"youdao", youdao_us, "[TTS] 使用有道词典发音：%1", "[TTS] 有道发音失败：%1"},
    {"piper", piper_tts::speak, "[TTS] 使用 Piper 本地语音：%1", "[TTS] Piper 失败：%1"},
    {"baidu", baidu_tts::speak, "[TTS] 使用百度语音合成：%1", "[TTS] 百度失败：%1"},
    {"gtts", google_tts::speak, "[TTS] 使用 Google TTS：%1", "[TTS] Google TTS 失败：%1"},
    {"builtin", builtin_tts::speak, "[TTS] 使用内置离线语音：%1", "[TTS] 内置语音失败：%1"},
};

// Engines that a setting or a caller can force alone; Edge is only ever the chain's start.
bool forcible(const QString &id)
{
    // Choosing "edge" therefore matches no forced engine and runs the chain, which starts with
    // Edge but still has its fallbacks.
    return id != QLatin1String("edge");
}

std::mutex &observer_mutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const QString &)> &observer()
{
    static std::function<void(const QString &)> fn;
    return fn;
}

void log_line(const char *pattern, const QString &value)
{
    const QString line = QString::fromUtf8(pattern).arg(value);
    log_info(line);
    // The observer runs while this mutex is held, so once _set_log_observer returns the previous
    // observer is no longer running. The mutex is not recursive: an observer must not log through
    // here or replace itself.
    std::lock_guard lock(observer_mutex());
    if (observer())
        observer()(line);
}

// Whichever of play, stop or is_playing comes first creates the player; initialization of a local
// static is thread-safe, so simultaneous first calls still share one.
ShortAudioPlayer &shared_player()
{
    // Alive for the whole run: libVLC's threads may still run while statics are destroyed.
    static ShortAudioPlayer *player = new ShortAudioPlayer(
        [] { return std::unique_ptr<ShortAudioBackend>(new VlcAudioBackend()); }, _warmup_clip);
    return *player;
}

} // namespace

QStringList engine_ids()
{
    // "auto" has no row in ENGINES; as a choice it matches nothing and so selects the chain.
    QStringList ids = {QStringLiteral("auto")};
    for (const Engine &e : ENGINES)
        ids << QString::fromLatin1(e.id);
    return ids;
}

QString speak(const QString &word, const QString &preferred_engine)
{
    // Engines get the trimmed word, so " cat " and "cat" lead to the same cache file.
    const QString text = word.trimmed();
    if (text.isEmpty())
        throw AppError(QStringLiteral("请输入单词"));
    const Settings s = load_settings();
    QString engine;
    if (preferred_engine == QLatin1String("sentence"))
        engine = setting_string(s, "sentence_tts_engine", QStringLiteral("edge"));
    else if (!preferred_engine.isEmpty())
        engine = preferred_engine;
    else
        engine = setting_string(s, "tts_engine", QStringLiteral("auto"));

    // A forced engine runs without the key check below, so Baidu chosen by name is called even
    // when its keys are empty and reports its own error.
    for (const Engine &e : ENGINES) {
        if (engine == QLatin1String(e.id) && forcible(engine)) {
            log_line(e.use_line, text);
            return e.speak(text);
        }
    }

    const bool baidu_keys =
        !setting_string(s, "baidu_api_key").isEmpty() && !setting_string(s, "baidu_secret_key").isEmpty();
    for (const Engine &e : ENGINES) {
        if (QLatin1String(e.id) == QLatin1String("baidu") && !baidu_keys)
            continue;
        log_line(e.use_line, text);
        // Whatever an engine throws only moves the chain on. The reason goes into the log here,
        // because the final CHAIN_FAILED message carries no engine's details.
        try {
            return e.speak(text);
        } catch (...) {
            log_line(e.fail_line, current_exception_message());
        }
    }
    throw AppError(CHAIN_FAILED);
}

QString speak_text(const QString &text, const QString &lang)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        throw AppError(QStringLiteral("请输入文本"));
    // Only the prefix counts: "zh", "zh-CN" and "zh-TW" all take the Chinese voice, while any
    // other language, "ja" included, takes the English one.
    const QString voice = lang.startsWith(QLatin1String("zh")) ? QString::fromLatin1(edge_tts::CHINESE_VOICE)
                                                                : QString::fromLatin1(edge_tts::WORD_VOICE);
    return edge_tts::speak_text(t, voice);
}

void play(const QString &path)
{
    shared_player().play(path);
}

void stop()
{
    shared_player().stop();
}

bool is_playing()
{
    return shared_player().is_playing();
}

QString _warmup_clip()
{
    try {
        // The fixed text and empty prefix always give the same file name, so the clip is written
        // once and found again in later runs.
        const QString path = tts_common::cache_path(QString(), QStringLiteral("__warmup_silence__"), QStringLiteral(".wav"));
        return tts_common::cached(
            path, 64,
            [](const QString &partial) {
                // 0.2 s of silence: 4410 samples, 8820 bytes.
                if (!audio::write_wav(partial, QByteArray(8820, '\0'), 22050))
                    throw AppError(QStringLiteral("无法写入发音文件"));
            },
            QStringLiteral("无法写入发音文件"));
    } catch (...) {
        // Any failure becomes an empty path, so a cache that cannot be written does not throw into
        // the player that calls this function.
        return {};
    }
}

void _set_log_observer(std::function<void(const QString &line)> observer_fn)
{
    std::lock_guard lock(observer_mutex());
    observer() = std::move(observer_fn);
}

} // namespace tts
