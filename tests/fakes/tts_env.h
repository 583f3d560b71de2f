#pragma once

#include "fakes/service_env.h"
#include "learning/speech/tts_common.h"
#include "storage/settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QTemporaryDir>

#include <utility>

// The endpoints file and the closed loopback port come from the shared service fakes.
using Endpoints = EndpointOverrides;

inline QString closed_http()
{
    return closed_base();
}

// Bytes that begin like an MP3 (an MPEG audio frame header) and are `size` long.
inline QByteArray fake_mp3(int size, char fill = 'a')
{
    QByteArray b(size, fill);
    b[0] = char(0xff);
    b[1] = char(0xf3);
    b[2] = char(0x44);
    b[3] = char(0xc4);
    return b;
}

// Limits of a few hundred milliseconds, so a time-out test takes no longer than that.
inline tts_common::Timings quick_timings(int limit_ms = 400)
{
    tts_common::Timings t;
    t.edge_word_ms = limit_ms;
    t.edge_text_ms = limit_ms;
    t.youdao_ms = limit_ms;
    t.gtts_connect_ms = limit_ms;
    t.gtts_read_ms = limit_ms;
    t.baidu_token_ms = limit_ms;
    t.baidu_synthesis_ms = limit_ms;
    t.process_ms = 5000;
    return t;
}

// Changes some settings and saves them the way the settings dialog would.
inline void change_settings(std::initializer_list<std::pair<const char *, Settings>> values)
{
    Settings s = load_settings();
    for (const auto &[key, value] : values)
        s[key] = value;
    save_settings(s);
}

// Names of the files in a folder, hidden ones included (partial files start with a dot).
inline QStringList files_in(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}
