#pragma once

// The local OPUS-MT English→Chinese translator (Helsinki-NLP/opus-mt-en-zh). The model is
// loaded on the first local translation and kept for the run; a failed load keeps nothing, so
// the next call tries again.

#include "utils/app_error.h"

#include <QString>
#include <QStringList>

namespace translate_opus {

inline const QString LOAD_FAILED_MESSAGE = QStringLiteral(
    "本地翻译模型加载失败，文件可能下载损坏。请到「设置 → 下载本地模型」再点一次 OPUS-MT 的下载，会自动校验并修复损坏文件。");

// The language arguments are ignored: the model only translates English into Chinese.
QString translate(const QString &text, const QString &from_lang = QStringLiteral("en"),
                  const QString &to_lang = QStringLiteral("zh"));
QString translate_word(const QString &word);

QStringList _translate_batch(const QStringList &texts);

// A text that is one piece repeated over and over, as the model answers some very short
// inputs, becomes that piece once.
QString _dedup_repeats(const QString &s);

// Drops the loaded model (the next call loads again).
void _unload();

} // namespace translate_opus
