#pragma once

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QRecursiveMutex>
#include <QRegularExpression>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <QXmlStreamReader>

// The Edge read-aloud service on 127.0.0.1, on a thread of its own so the client under test
// can block the test's thread. It checks what the service checks — the handshake's path, client
// token, access value for the current five minutes, connection id, origin and browser headers,
// then a speech.config message and an SSML message with a request id and a well-formed document —
// and records every breach in violations(). What it answers is scripted by mode.
class FakeEdgeServer {
public:
    enum class Mode {
        Audio,        // turn.start, the audio in two binary frames, turn.end
        Silent,       // never answers
        Reset,        // drops the connection once the SSML arrived
        Garbage,      // a binary frame too short to hold its header length
        UnknownPath,  // a text frame with a path the service never sends
        NoAudio,      // turn.start, turn.end
        Stall,        // turn.start and the first half of the audio, then nothing
    };

    struct Request {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        QStringList messages;
        QString voice;   // the voice element's name
        QString text;    // the SSML's text, unescaped by an XML reader
    };

    FakeEdgeServer()
    {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(&context_, [this] { start(); }, Qt::BlockingQueuedConnection);
    }

    ~FakeEdgeServer()
    {
        QThread *home = QThread::currentThread();
        QMetaObject::invokeMethod(
            &context_,
            [this, home] {
                server_.reset();
                context_.moveToThread(home);
            },
            Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }

    QString base() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port_); }

    void set_mode(Mode mode) { QMutexLocker l(&mutex_); mode_ = mode; }
    void set_audio(const QByteArray &audio) { QMutexLocker l(&mutex_); audio_ = audio; }
    void set_token(const QString &token) { QMutexLocker l(&mutex_); token_ = token; }
    void set_clock(const QDateTime &utc) { QMutexLocker l(&mutex_); clock_ = utc; }
    // Answers the handshake with 403, as the service does for a browser it does not accept.
    void set_reject(bool reject) { QMutexLocker l(&mutex_); reject_ = reject; }

    QStringList violations() const { QMutexLocker l(&mutex_); return violations_; }
    QList<Request> requests() const { QMutexLocker l(&mutex_); return requests_; }
    int open_connections() const { QMutexLocker l(&mutex_); return open_; }
    // Monotonic time (ms since the fake started) of the last client disconnection; -1 before.
    qint64 last_disconnect_ms() const { QMutexLocker l(&mutex_); return last_disconnect_; }
    qint64 elapsed_ms() const { QMutexLocker l(&mutex_); return clock_started_.elapsed(); }
    void clear()
    {
        QMutexLocker l(&mutex_);
        violations_.clear();
        requests_.clear();
        last_disconnect_ = -1;
    }

    // What the service derives from its own clock and the client token.
    static QString expected_gec(const QDateTime &utc, const QString &token)
    {
        qint64 ticks = utc.toSecsSinceEpoch() + 11644473600LL;
        ticks -= ticks % 300;
        ticks *= 10000000LL;
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(ticks) + token.toLatin1(), QCryptographicHash::Sha256)
                .toHex()
                .toUpper());
    }

private:
    void start()
    {
        clock_started_.start();
        server_ = std::make_unique<QWebSocketServer>(QStringLiteral("fake-edge"), QWebSocketServer::NonSecureMode);
        QObject::connect(server_.get(), &QWebSocketServer::originAuthenticationRequired, &context_,
                         [this](QWebSocketCorsAuthenticator *auth) {
                             QMutexLocker l(&mutex_);
                             const bool origin_ok =
                                 auth->origin() == QLatin1String("chrome-extension://jdiccldimpdaibmpdkjnbmckianbfold");
                             if (!origin_ok)
                                 violations_ << QStringLiteral("origin: ") + auth->origin();
                             auth->setAllowed(origin_ok && !reject_);
                         });
        QObject::connect(server_.get(), &QWebSocketServer::newConnection, &context_, [this] {
            while (server_->hasPendingConnections())
                accept(server_->nextPendingConnection());
        });
        server_->listen(QHostAddress::LocalHost, 0);
        port_ = server_->serverPort();
    }

    void violation(const QString &what) { violations_ << what; }   // mutex held

    void check_handshake(const QWebSocket *socket, Request &r)
    {
        r.url = socket->requestUrl();
        const QNetworkRequest req = socket->request();
        for (const QByteArray &name : req.rawHeaderList())
            r.headers.append({name, req.rawHeader(name)});
        if (r.url.path() != QLatin1String("/consumer/speech/synthesize/readaloud/edge/v1"))
            violation(QStringLiteral("path: ") + r.url.path());
        const QUrlQuery q(r.url);
        if (q.queryItemValue(QStringLiteral("TrustedClientToken")) != token_)
            violation(QStringLiteral("token"));
        if (!QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                 .match(q.queryItemValue(QStringLiteral("ConnectionId")))
                 .hasMatch())
            violation(QStringLiteral("ConnectionId"));
        // Without a fixed clock the client may have computed its value just before a
        // five-minute boundary that the fake's clock has since passed.
        const QDateTime now = clock_.isValid() ? clock_ : QDateTime::currentDateTimeUtc();
        const QString gec = q.queryItemValue(QStringLiteral("Sec-MS-GEC"));
        if (gec != expected_gec(now, token_) && (clock_.isValid() || gec != expected_gec(now.addSecs(-5), token_)))
            violation(QStringLiteral("Sec-MS-GEC"));
        if (!q.queryItemValue(QStringLiteral("Sec-MS-GEC-Version")).startsWith(QLatin1String("1-")))
            violation(QStringLiteral("Sec-MS-GEC-Version"));
        if (!req.rawHeader("User-Agent").contains("Edg/"))
            violation(QStringLiteral("User-Agent"));
        if (req.rawHeader("Pragma") != "no-cache" || req.rawHeader("Cache-Control") != "no-cache")
            violation(QStringLiteral("cache headers"));
    }

    static QString header(const QString &message, const QString &name)
    {
        const QString head = message.section(QStringLiteral("\r\n\r\n"), 0, 0);
        for (const QString &line : head.split(QStringLiteral("\r\n")))
            if (line.section(QLatin1Char(':'), 0, 0) == name)
                return line.section(QLatin1Char(':'), 1);
        return QStringLiteral("<none>");
    }

    // Returns false when the message breaks the protocol.
    bool check_message(Request &r, const QString &message)
    {
        r.messages << message;
        if (r.messages.size() == 1) {
            const bool ok = header(message, QStringLiteral("Path")) == QLatin1String("speech.config")
                            && message.contains(QLatin1String("\"outputFormat\":\"audio-24khz-48kbitrate-mono-mp3\""))
                            && header(message, QStringLiteral("X-Timestamp")).contains(QLatin1String("GMT+0000"));
            if (!ok)
                violation(QStringLiteral("speech.config"));
            return ok;
        }
        bool ok = header(message, QStringLiteral("Path")) == QLatin1String("ssml")
                  && header(message, QStringLiteral("Content-Type")) == QLatin1String("application/ssml+xml")
                  && QRegularExpression(QStringLiteral("^[0-9a-f]{32}$"))
                         .match(header(message, QStringLiteral("X-RequestId")))
                         .hasMatch();
        QXmlStreamReader xml(message.section(QStringLiteral("\r\n\r\n"), 1));
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == QLatin1String("voice"))
                r.voice = xml.attributes().value(QStringLiteral("name")).toString();
            if (xml.isCharacters())
                r.text += xml.text().toString();
        }
        if (xml.hasError())
            ok = false;
        if (!ok)
            violation(QStringLiteral("ssml: ") + message);
        return ok;
    }

    static QByteArray audio_frame(const QByteArray &audio)
    {
        const QByteArray head = "X-RequestId:00000000000000000000000000000000\r\nContent-Type:audio/mpeg\r\nPath:audio\r\n";
        QByteArray f;
        f.append(char(head.size() >> 8));
        f.append(char(head.size() & 0xff));
        return f + head + audio;
    }

    void answer(QWebSocket *socket)
    {
        const auto text = [](const char *path) {
            return QStringLiteral("X-RequestId:00000000000000000000000000000000\r\n"
                                  "Content-Type:application/json; charset=utf-8\r\nPath:%1\r\n\r\n{}")
                .arg(QLatin1String(path));
        };
        switch (mode_) {
        case Mode::Silent:
            return;
        case Mode::Reset:
            socket->abort();
            return;
        case Mode::Garbage:
            socket->sendBinaryMessage(QByteArray("\x01", 1));
            return;
        case Mode::UnknownPath:
            socket->sendTextMessage(text("bogus"));
            return;
        case Mode::NoAudio:
            socket->sendTextMessage(text("turn.start"));
            socket->sendTextMessage(text("turn.end"));
            return;
        case Mode::Stall:
            socket->sendTextMessage(text("turn.start"));
            socket->sendBinaryMessage(audio_frame(audio_.left(audio_.size() / 2)));
            return;
        case Mode::Audio: {
            socket->sendTextMessage(text("turn.start"));
            const qsizetype half = audio_.size() / 2;
            socket->sendBinaryMessage(audio_frame(audio_.left(half)));
            socket->sendBinaryMessage(audio_frame(QByteArray()));   // the service sends empty ones too
            socket->sendBinaryMessage(audio_frame(audio_.mid(half)));
            socket->sendTextMessage(text("audio.metadata"));
            socket->sendTextMessage(text("turn.end"));
            return;
        }
        }
    }

    void accept(QWebSocket *socket)
    {
        int index = 0;
        bool refuse = false;
        {
            QMutexLocker l(&mutex_);
            ++open_;
            const qsizetype before = violations_.size();
            Request r;
            check_handshake(socket, r);
            requests_ << r;
            index = int(requests_.size()) - 1;
            refuse = violations_.size() > before;
        }
        QObject::connect(socket, &QWebSocket::disconnected, &context_, [this, socket] {
            QMutexLocker l(&mutex_);
            --open_;
            last_disconnect_ = clock_started_.elapsed();
            socket->deleteLater();
        });
        // The service refuses such a handshake outright.
        if (refuse) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            return;
        }
        QObject::connect(socket, &QWebSocket::textMessageReceived, &context_, [this, socket, index](const QString &m) {
            QMutexLocker l(&mutex_);
            if (!check_message(requests_[index], m)) {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
                return;
            }
            if (requests_[index].messages.size() == 2)
                answer(socket);
        });
    }

    QThread thread_;
    QObject context_;
    std::unique_ptr<QWebSocketServer> server_;
    quint16 port_ = 0;
    mutable QRecursiveMutex mutex_;   // answering may drop a connection, which reports back at once
    Mode mode_ = Mode::Audio;
    QByteArray audio_;
    QString token_ = QStringLiteral("6A5AA1D4EAFF4E9FB37E23D68491D6F4");
    QDateTime clock_;
    bool reject_ = false;
    QStringList violations_;
    QList<Request> requests_;
    int open_ = 0;
    qint64 last_disconnect_ = -1;
    QElapsedTimer clock_started_;
};
