#pragma once

// What the two web-page dictionaries (Youdao, iciba) share: how the page is asked for, and the
// shape of their records, successful or not.

#include "learning/dictionary/dictionary_entry.h"

#include <QByteArray>
#include <QString>

// A failure of a page reader; the text is the reason shown after "查询失败：".
struct PageFailure {
    QString reason;
};

// GETs the page with a browser's headers. Throws PageFailure("网络请求失败：…") on a
// transport failure or a 4xx/5xx status.
QByteArray fetch_dictionary_page(const QString &url, int nominal_timeout_ms);

// word, phonetic (the British text), phonetics (uk then us), empty pos, definition, empty
// example, source.
DictionaryEntry page_record(const QString &word, const QString &uk, const QString &us,
                            const QString &definition, const char *source);

// The same shape with empty phonetics and "查询失败：{reason}" as definition.
DictionaryEntry page_error_record(const QString &word, const QString &reason, const char *source);
