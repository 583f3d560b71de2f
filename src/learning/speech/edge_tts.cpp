/*
 * Synthesizes speech over the Edge read-aloud WebSocket and writes the MP3 frames to a file. speak
 * and speak_text choose the cache path and time limit, and synthesize splits the text and sends
 * the pieces one after another, each on its own connection, into the same open file under one
 * shared deadline. synthesize_piece blocks in a local event loop while socket signals set the
 * outcome: the end of the turn after some audio means success, and the first failure otherwise
 * decides the message. The remaining functions build the strings the protocol needs: access value,
 * timestamps, voice name and SSML.
 */
#include "learning/speech/edge_tts.h"

#include "learning/speech/tts_common.h"
#include "storage/settings.h"
#include "utils/app_error.h"
#include "utils/endpoints.h"
#include "utils/proxy_policy.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWebSocket>

namespace edge_tts {

namespace {

constexpr qint64 WINDOWS_EPOCH_OFFSET = 11644473600LL;   // seconds from 1601 to 1970

// Only the major version is used: "130.0.2849.68" gives "130", and arg() puts it in both places
// marked %1.
QString user_agent()
{
    const QString major = QString::fromLatin1(CHROMIUM_FULL_VERSION).section(QLatin1Char('.'), 0, 0);
    return QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                          "Chrome/%1.0.0.0 Safari/537.36 Edg/%1.0.0.0")
        .arg(major);
}

// The settings are loaded at each call, so a changed token applies to the next connection; a blank
// one counts as unset.
QString client_token()
{
    const QString token = setting_string(load_settings(), "edge_tts_client_token").trimmed();
    return token.isEmpty() ? QString::fromLatin1(DEFAULT_CLIENT_TOKEN) : token;
}

// Id128 prints the UUID as 32 hex digits without braces or dashes.
QString new_id()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

// The message headers of a frame ("Path:turn.end\r\n..."), names as sent.
QString header_value(const QString &headers, const QString &name)
{
    const QStringList lines = headers.split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        // The first colon parts name from value, so a value with colons, such as a time, stays
        // whole. Lines without a name are skipped.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// The transport's reason, in words that name no server.
QString socket_failure(QAbstractSocket::SocketError error, const QString &qt_text)
{
    // A refused WebSocket handshake shows its HTTP status only in Qt's text, so that text is tried
    // before the error code: "status code: 403" gives "HTTP 403".
    static const QRegularExpression status(QStringLiteral("status code: (\\d{3})"));
    const auto m = status.match(qt_text);
    if (m.hasMatch())
        return QStringLiteral("服务器返回错误（HTTP %1）").arg(m.captured(1));
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("无法解析服务器地址，请检查网络连接");
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("无法连接到服务器，请检查网络连接");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("网络连接中断");
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QStringLiteral("安全连接（TLS）失败");
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QStringLiteral("代理服务器连接失败");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("网络不可用，请检查网络连接");
    default:
        return QStringLiteral("网络请求失败");
    }
}

// A blank line parts the headers from the JSON body. Word boundaries are switched on here, so the
// receiver has to accept audio.metadata messages.
QString config_message(const QDateTime &utc)
{
    return QStringLiteral("X-Timestamp:%1\r\n"
                          "Content-Type:application/json; charset=utf-8\r\n"
                          "Path:speech.config\r\n\r\n"
                          "{\"context\":{\"synthesis\":{\"audio\":{\"metadataoptions\":{"
                          "\"sentenceBoundaryEnabled\":\"false\",\"wordBoundaryEnabled\":\"true\"},"
                          "\"outputFormat\":\"%2\"}}}}\r\n")
        .arg(timestamp(utc), QString::fromLatin1(OUTPUT_FORMAT));
}

// The placeholders are filled before the SSML is appended, so a "%1" in the spoken text is not
// taken for one.
QString ssml_message(const QString &text, const QString &voice, const QDateTime &utc)
{
    // The trailing "Z" after the browser-style time is what the read-aloud extension sends.
    return QStringLiteral("X-RequestId:%1\r\n"
                          "Content-Type:application/ssml+xml\r\n"
                          "X-Timestamp:%2Z\r\n"
                          "Path:ssml\r\n\r\n")
               .arg(new_id(), timestamp(utc))
           + ssml(text, voice);
}

// One request on its own connection: the service answers one SSML document per connection.
// Audio is appended to `out`. Returns normally once the service reported the end of the turn
// with audio; throws otherwise. The socket is closed on every way out.
void synthesize_piece(const QString &text, const QString &voice, QFile &out, const QDeadlineTimer &deadline)
{
    // One time and one token serve the whole request, so the hashed access value matches the token
    // sent beside it.
    const QDateTime utc = tts_common::now_utc();
    const QString token = client_token();
    QUrl url(service_url(QString::fromLatin1(SERVICE_ID), QString::fromLatin1(DEFAULT_BASE),
                         QString::fromLatin1(PATH)));
    // The arg() overload with several strings fills them in one pass, so percent signs in the
    // encoded token are not read as placeholders.
    const QString query = QStringLiteral("TrustedClientToken=%1&ConnectionId=%2&Sec-MS-GEC=%3&Sec-MS-GEC-Version=1-%4")
                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(token)), new_id(),
                                   sec_ms_gec(utc, token), QString::fromLatin1(CHROMIUM_FULL_VERSION));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Pragma", "no-cache");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("User-Agent", user_agent().toLatin1());
    request.setRawHeader("Accept-Encoding", "gzip, deflate, br");
    request.setRawHeader("Accept-Language", "en-US,en;q=0.9");

    // Declared before the socket so they outlive every signal it can still send.
    QString failure;
    bool finished = false;
    bool audio_seen = false;
    bool opened = false;
    QEventLoop loop;
    // Keeps the first reason and ignores later ones, and a finished turn can no longer fail. Later
    // signals, such as the disconnection that follows an error, therefore do not change the
    // outcome.
    auto fail = [&](const QString &message) {
        if (failure.isEmpty() && !finished)
            failure = message;
        loop.quit();
    };

    QWebSocket socket(QString::fromLatin1(ORIGIN));
    // Without this the socket would follow the application's proxy settings.
    if (system_proxy_disabled())
        socket.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Messages can be sent only on an open connection, and the configuration goes first because it
    // sets the format for the SSML that follows.
    QObject::connect(&socket, &QWebSocket::connected, &loop, [&] {
        opened = true;
        socket.sendTextMessage(config_message(utc));
        socket.sendTextMessage(ssml_message(text, voice, utc));
    });
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, [&](const QString &message) {
        const QString headers = message.section(QStringLiteral("\r\n\r\n"), 0, 0);
        const QString path = header_value(headers, QStringLiteral("Path"));
        // The end of the turn is the success signal, but only after audio arrived; otherwise an
        // empty file would pass as a result. The paths named below need no action, and others are
        // treated as an error.
        if (path == QLatin1String("turn.end")) {
            if (!audio_seen)
                return fail(QStringLiteral("Edge TTS 未返回音频"));
            finished = true;
            loop.quit();
        } else if (path != QLatin1String("turn.start") && path != QLatin1String("response")
                   && path != QLatin1String("audio.metadata")) {
            fail(QStringLiteral("Edge TTS 返回数据异常"));
        }
    });
    QObject::connect(&socket, &QWebSocket::binaryMessageReceived, &loop, [&](const QByteArray &frame) {
        // Two bytes (big-endian) of header length, the headers, then the audio.
        if (frame.size() < 2)
            return fail(QStringLiteral("Edge TTS 返回数据异常"));
        // Bytes 0x00 0x80 give a header of 128 bytes, so the audio starts at byte 130. The casts
        // to quint8 stop a byte above 127 from turning negative.
        const int header_size = (quint8(frame[0]) << 8) | quint8(frame[1]);
        if (2 + header_size > frame.size())
            return fail(QStringLiteral("Edge TTS 返回数据异常"));
        const QString headers = QString::fromUtf8(frame.mid(2, header_size));
        if (header_value(headers, QStringLiteral("Path")) != QLatin1String("audio"))
            return fail(QStringLiteral("Edge TTS 返回数据异常"));
        const QByteArray audio = frame.mid(2 + header_size);
        // An audio frame without data is accepted but does not count as audio seen.
        if (audio.isEmpty())
            return;
        if (out.write(audio) != audio.size())
            return fail(QStringLiteral("无法写入发音文件"));
        audio_seen = true;
    });
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &loop,
                     [&](QAbstractSocket::SocketError e) {
                         // opened tells a refused connection, where the transport's reason helps
                         // the user, from one that broke off later.
                         if (opened)
                             fail(QStringLiteral("Edge TTS 连接中断"));
                         else
                             fail(QStringLiteral("Edge TTS 连接失败：%1").arg(socket_failure(e, socket.errorString())));
                     });
    // A connection that never opened reports the disconnection first and its reason right
    // after; the reason wins when it comes.
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, [&] {
        if (opened)
            return fail(QStringLiteral("Edge TTS 连接中断"));
        // Queuing lets an error signal that comes right after record its reason first. The call
        // belongs to loop, so Qt drops it if loop is destroyed before delivery.
        QMetaObject::invokeMethod(
            &loop, [&] { fail(QStringLiteral("Edge TTS 连接失败：网络请求失败")); }, Qt::QueuedConnection);
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] { fail(QStringLiteral("Edge TTS 请求超时")); });

    // The deadline is shared by the pieces, so a later one gets what the earlier ones left. Zero
    // means the time is up, and no connection is opened.
    const qint64 remaining = deadline.remainingTime();
    if (remaining == 0)
        throw AppError(QStringLiteral("Edge TTS 请求超时"));
    // The cap of one day, 86400000 ms, keeps the value within int.
    timer.start(int(qMin<qint64>(remaining, 24LL * 3600 * 1000)));
    socket.open(request);
    // open() may fail at once, before the loop runs. The quit() in fail has no effect then, and
    // exec() would wait for the timer.
    if (failure.isEmpty() && !finished)
        loop.exec();
    timer.stop();
    // Whatever happened, the request ends here: a late answer must not keep the service
    // talking to a socket nobody reads, nor hold the connection while the next engine runs.
    socket.abort();
    // abort() can itself emit disconnected, but fail leaves a finished turn or a recorded reason
    // as it is.
    if (finished)
        return;
    // The loop can also end without a result or a reason, for instance when its thread is told to
    // quit.
    throw AppError(failure.isEmpty() ? QStringLiteral("Edge TTS 连接中断") : failure);
}

} // namespace

// Both sides must arrive at the same hash, so the ticks are printed as a plain decimal number with
// the token directly behind it.
QString sec_ms_gec(const QDateTime &utc, const QString &client_token)
{
    qint64 seconds = utc.toSecsSinceEpoch() + WINDOWS_EPOCH_OFFSET;
    // At 00:07:00 on 1 January 1970 the sum is 11644474020; the remainder 120 is taken off,
    // leaving 11644473900. Calls within the same five minutes thus give the same value for a
    // token.
    seconds -= seconds % 300;
    const QByteArray input = QByteArray::number(seconds * 10000000LL) + client_token.toLatin1();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex().toUpper());
}

// The C locale keeps day and month names English whatever the user's system language is.
QString timestamp(const QDateTime &utc)
{
    return QLocale::c().toString(utc.toUTC(), QStringLiteral("ddd MMM dd yyyy HH:mm:ss"))
           + QStringLiteral(" GMT+0000 (Coordinated Universal Time)");
}

// The greedy tail keeps further dashes in the voice part. A name of another shape, such as one
// already in the long form, is returned unchanged.
QString long_voice_name(const QString &voice)
{
    static const QRegularExpression shape(QStringLiteral("^([a-z]{2,}-[A-Z]{2,})-(.+)$"));
    const auto m = shape.match(voice);
    if (!m.hasMatch())
        return voice;
    return QStringLiteral("Microsoft Server Speech Text to Speech Voice (%1, %2)").arg(m.captured(1), m.captured(2));
}

// Works character by character in one pass, so the "&" of an inserted entity is not escaped again.
// Calling it on its own result would do that: "&lt;" would become "&amp;lt;".
QString escape_text(const QString &text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // Tab, line feed and carriage return are the control characters below 32 that XML 1.0
        // allows, so they pass through.
        if (u < 32 && u != 9 && u != 10 && u != 13) {
            out += QLatin1Char(' ');
            continue;
        }
        switch (u) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

// Sizes are measured on the escaped form, but the pieces are returned unescaped, because ssml
// escapes them later. Blank text gives an empty list.
QStringList split_text(const QString &text, int max_bytes)
{
    QStringList pieces;
    QString rest = text.trimmed();
    while (!rest.isEmpty()) {
        if (escape_text(rest).toUtf8().size() <= max_bytes) {
            pieces.append(rest);
            break;
        }
        // The longest prefix that fits, never cutting a surrogate pair...
        qsizetype end = 0;
        qsizetype bytes = 0;
        // Escaping works per character, so the sizes of the steps add up to that of the prefix:
        // "&" counts 5 bytes, a common Chinese character 3, and an emoji 4 in one step of two
        // units.
        while (end < rest.size()) {
            const qsizetype step = rest[end].isHighSurrogate() && end + 1 < rest.size() ? 2 : 1;
            const qsizetype size = escape_text(rest.mid(end, step)).toUtf8().size();
            if (bytes + size > max_bytes)
                break;
            bytes += size;
            end += step;
        }
        // A first character larger than the limit is still taken, at least one unit of it, or the
        // outer loop would not advance.
        if (end == 0)
            end = 1;
        // ...then back to the last blank in it, when there is one.
        qsizetype cut = end;
        // With a limit of 11, "hello big world" fits up to "hello big w"; the blank at index 9
        // gives "hello big" and leaves "world". Stopping above 0 keeps the cut from being empty.
        for (qsizetype i = end - 1; i > 0; --i) {
            if (rest[i].isSpace()) {
                cut = i;
                break;
            }
        }
        const QString piece = rest.left(cut).trimmed();
        if (!piece.isEmpty())
            pieces.append(piece);
        rest = rest.mid(cut).trimmed();
    }
    return pieces;
}

// Voice and text are filled in one pass, so a "%1" in the voice name is not replaced. The voice
// sits in a single-quoted attribute, which is why apostrophes must be escaped too.
QString ssml(const QString &text, const QString &voice)
{
    return QStringLiteral("<speak version='1.0' xmlns='http://www.w3.org/2001/10/synthesis' xml:lang='en-US'>"
                          "<voice name='%1'><prosody pitch='+0Hz' rate='+0%' volume='+0%'>%2</prosody></voice>"
                          "</speak>")
        .arg(escape_text(long_voice_name(voice)), escape_text(text));
}

// The deadline starts before the split, and the pieces run in text order because their frames are
// appended to the same file. An exception from one piece ends the whole synthesis.
void synthesize(const QString &text, const QString &voice, const QString &out_path, int limit_ms)
{
    const QDeadlineTimer deadline(limit_ms);
    QFile out(out_path);
    // Each frame goes straight to the file, so a long text does not sit in memory.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw AppError(QStringLiteral("无法写入发音文件"));
    const QStringList pieces = split_text(text);
    if (pieces.isEmpty())
        throw AppError(QStringLiteral("请输入文本"));
    for (const QString &piece : pieces)
        synthesize_piece(piece, voice, out, deadline);
    out.close();
    // The error state is read after close(), so a failure while closing counts as well.
    if (out.error() != QFile::NoError)
        throw AppError(QStringLiteral("无法写入发音文件"));
}

// The partial file must also begin like an MP3, which the last lambda checks from its first bytes.
QString speak(const QString &word)
{
    const QString path = tts_common::cache_path(QStringLiteral("edge_"), word, QStringLiteral(".mp3"));
    return tts_common::cached(
        path, 1024,
        [&](const QString &partial) {
            synthesize(word, QString::fromLatin1(WORD_VOICE), partial, tts_common::timings().edge_word_ms);
        },
        QStringLiteral("Edge TTS 生成文件异常"),
        [](const QString &p) { return tts_common::looks_like_mp3(tts_common::file_head(p)); });
}

// The voice is part of the cache prefix, so the same text in two voices gets two files.
QString speak_text(const QString &text, const QString &voice)
{
    const QString path =
        tts_common::cache_path(QStringLiteral("edge_") + voice + QLatin1Char('_'), text, QStringLiteral(".mp3"));
    return tts_common::cached(
        path, 1024,
        [&](const QString &partial) { synthesize(text, voice, partial, tts_common::timings().edge_text_ms); },
        QStringLiteral("Edge TTS 生成文件异常"),
        [](const QString &p) { return tts_common::looks_like_mp3(tts_common::file_head(p)); });
}

} // namespace edge_tts
