#pragma once

#include <QString>

// The offline voice that needs neither network nor download: the system's flite program with
// its built-in US English voice. The last resort of the engine chain.
namespace builtin_tts {

inline constexpr const char *PROGRAM = "flite";
// Of the voices flite ships, "rms" is the one whose single words come out clearest.
inline constexpr const char *VOICE = "rms";

// The flite program on PATH; empty when it is not installed.
QString _find_runtime();

// Whether 16-bit PCM samples hold anything louder than near-silence (flite answers text it
// cannot read, such as Chinese, with silence).
bool has_sound(const QByteArray &pcm);

// The word as a WAV through the cache (prefix "builtin_"). Fails with
// "内置离线语音不可用（未安装 flite）", "内置离线语音无法朗读这段文字" or the program's failure.
QString speak(const QString &word);

} // namespace builtin_tts
