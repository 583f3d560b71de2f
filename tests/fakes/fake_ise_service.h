#pragma once

// The iFlytek streaming evaluation service as it checks a session: the signed handshake
// address (HMAC over host, date and the GET request line), the app id of the parameter frame,
// then every audio frame's shape, until the end frame. What it answers then is scripted.
// Lives on the thread that creates it; that thread's event loop serves it.

#include <QHash>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

class FakeIseService {
public:
    using Json = nlohmann::ordered_json;
    enum class Mode {
        Report,       // a progress answer, then the final one carrying `payload` as the XML report
        ServiceError, // an error answer (code, no data) right after the parameter frame
        Silent,       // never answers
        CloseTimeout, // closes with a time-out reason after the end frame
        Raw,          // `payload` as the only answer, after the end frame
    };
    std::string app_id = "ise0a11", api_key = "iseKey+01/ab=", api_secret = "iseSecret,77:zz";
    QWebSocketServer server{QStringLiteral("fake-ise"), QWebSocketServer::NonSecureMode};
    Mode mode = Mode::Report;
    QByteArray payload;
    // What arrived, for the test to compare.
    int handshakes = 0;
    QStringList frames; // of every session, in order
    QString problem;    // the first thing the service found wrong; empty when all was well

    FakeIseService()
    {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (QWebSocket *socket = server.nextPendingConnection())
                accept(socket);
        });
    }
    QString base() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()); }
    int port() const { return server.serverPort(); }

private:
    void fail(QWebSocket *socket, int code, const char *message)
    {
        if (problem.isEmpty())
            problem = QString::fromLatin1(message);
        socket->sendTextMessage(
            QString::fromStdString(Json{{"code", code}, {"message", message}, {"sid", "ise0001"}}.dump()));
    }

    bool signature_valid(const QUrl &url) const
    {
        // Form-decoded, as the gateway reads it: "+" is a blank.
        QHash<QString, QString> query;
        for (const QByteArray &pair : url.query(QUrl::FullyEncoded).toLatin1().split('&')) {
            QByteArray value = pair.mid(pair.indexOf('=') + 1);
            query.insert(QString::fromLatin1(pair.left(pair.indexOf('='))),
                         QUrl::fromPercentEncoding(value.replace('+', ' ')));
        }
        const QString origin = QString::fromUtf8(
            QByteArray::fromBase64(query.value(QStringLiteral("authorization")).toLatin1()));
        const QRegularExpression pattern(
            QStringLiteral("^api_key=\"([^\"]*)\", algorithm=\"hmac-sha256\", "
                           "headers=\"host date request-line\", signature=\"([^\"]*)\"$"));
        const auto m = pattern.match(origin);
        const QString host = query.value(QStringLiteral("host"));
        const QString authority = QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
        if (!m.hasMatch() || m.captured(1).toStdString() != api_key || host != authority)
            return false;
        const QByteArray signing = QStringLiteral("host: %1\ndate: %2\nGET %3 HTTP/1.1")
                                       .arg(host, query.value(QStringLiteral("date")), url.path())
                                       .toUtf8();
        const QByteArray expected =
            QMessageAuthenticationCode::hash(signing, QByteArray::fromStdString(api_secret),
                                             QCryptographicHash::Sha256)
                .toBase64();
        return m.captured(2).toLatin1() == expected;
    }

    void accept(QWebSocket *socket)
    {
        ++handshakes;
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->requestUrl().path() != QLatin1String("/v2/open-ise")
            || !signature_valid(socket->requestUrl())) {
            fail(socket, 10313, "HMAC signature does not match");
            return;
        }
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                         [this, socket](const QString &text) { receive(socket, text); });
    }

    void receive(QWebSocket *socket, const QString &text)
    {
        const bool first = !socket->property("parameters_seen").toBool();
        socket->setProperty("parameters_seen", true);
        frames.append(text);
        const Json frame = Json::parse(text.toStdString(), nullptr, false);
        const int status = frame.value("/data/status"_json_pointer, -1);
        if (first) {
            if (frame.value("/common/app_id"_json_pointer, std::string()) != app_id || status != 0
                || frame.value("/business/cmd"_json_pointer, std::string()) != "ssb")
                return fail(socket, 10105, "illegal access|illegal app_id");
            if (mode == Mode::ServiceError)
                fail(socket, 11201, "licc limit");
            return;
        }
        const std::string cmd = frame.value("/business/cmd"_json_pointer, std::string());
        const int aus = frame.value("/business/aus"_json_pointer, 0);
        const auto audio = QByteArray::fromBase64(
            QByteArray::fromStdString(frame.value("/data/data"_json_pointer, std::string())));
        if (status == 1 && (cmd != "auw" || aus != 1 || audio.size() != 1280))
            return fail(socket, 10163, "param validate error: audio frame");
        if (status == 2 && (cmd != "auw" || aus != 4 || !audio.isEmpty()))
            return fail(socket, 10163, "param validate error: end frame");
        if (status != 1 && status != 2)
            return fail(socket, 10163, "param validate error: status");
        if (status == 2)
            finish(socket);
    }

    void finish(QWebSocket *socket)
    {
        switch (mode) {
        case Mode::Report:
            socket->sendTextMessage(R"({"code":0,"message":"success","data":{"status":1}})");
            socket->sendTextMessage(QString::fromStdString(
                Json{{"code", 0},
                     {"message", "success"},
                     {"data", {{"status", 2}, {"data", payload.toBase64().toStdString()}}}}
                    .dump()));
            break;
        case Mode::CloseTimeout:
            socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("Session Timeout"));
            break;
        case Mode::Raw:
            socket->sendTextMessage(QString::fromUtf8(payload));
            break;
        case Mode::ServiceError:
        case Mode::Silent:
            break;
        }
    }
};
