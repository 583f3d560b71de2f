#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Speech for the learner: a word, a sentence or any text becomes an audio file (cached, so
// each is synthesized once) and short files play on one shared player, apart from the video.
// The engine is chosen on every call from the settings tts_engine / sentence_tts_engine:
//   youdao, piper, baidu, gtts, builtin  that engine alone;
//   anything else (auto, edge, empty)    the chain Edge, Youdao, Piper, Baidu (with keys),
//                                        Google, built-in, logging every step.
// Blocking: call from background threads, never from the GUI thread.
namespace tts {

// Engine ids a caller may name.
QStringList engine_ids();

// Path of an audio file for the word. preferred_engine: empty (the tts_engine setting), an
// engine id, or "sentence" (the sentence_tts_engine setting). Fails with "请输入单词", the
// forced engine's message, or when the whole chain failed
// "无法生成发音。请保持联网使用 Edge / Google TTS，或下载 Piper 模型。".
QString speak(const QString &word, const QString &preferred_engine = {});

// Path of an Edge-synthesized file for any text: voice zh-CN-XiaoxiaoNeural when lang starts
// with "zh", else en-US-AriaNeural. Fails with "请输入文本", "Edge TTS 生成文件异常" or the
// service's failure.
QString speak_text(const QString &text, const QString &lang = QStringLiteral("en"));

// Starts the file on the shared player, stopping what played before; returns once started.
void play(const QString &path);
// Stops the shared player if it plays; never fails.
void stop();
// Whether the shared player plays; false before the first play and on any failure.
bool is_playing();

// The silent clip the player warms up with (0.2 s, WAV), written into the cache when needed;
// empty when it cannot be written.
QString _warmup_clip();

// Every "[TTS] ..." line also goes to this observer (tests); empty to remove it.
void _set_log_observer(std::function<void(const QString &line)> observer);

} // namespace tts
