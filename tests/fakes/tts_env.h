#pragma once

#include "learning/tts_common.h"
#include "storage/settings.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTcpServer>
#include <QTemporaryDir>

#include <utility>

// Points online services at addresses the test chooses, through a CORVANE_ENDPOINTS file.
// Every change writes a file of a new name, so the client never keeps an older map.
class Endpoints {
public:
    Endpoints() = default;
    explicit Endpoints(const QMap<QString, QString> &map) { set(map); }
    ~Endpoints() { qunsetenv("CORVANE_ENDPOINTS"); }

    void set(const QMap<QString, QString> &map)
    {
        QJsonObject o;
        for (auto it = map.begin(); it != map.end(); ++it)
            o.insert(it.key(), it.value());
        const QString path = dir_.filePath(QStringLiteral("endpoints_%1.json").arg(++count_));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QJsonDocument(o).toJson());
        f.close();
        qputenv("CORVANE_ENDPOINTS", QFile::encodeName(path));
    }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};

// A loopback port nobody listens on: taken and given back at once.
inline int closed_port()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int port = s.serverPort();
    s.close();
    return port;
}

inline QString closed_http()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(closed_port());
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
