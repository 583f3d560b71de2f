#pragma once

// The online recognition services as they check a request: the iFlytek short-audio gateway
// (the signed address, then the body) and Deepgram's pre-recorded endpoint (the token, the
// query, a WAV body). Each remembers the last request it accepted and answers what the test
// scripted; the default answers name the engine so a test can tell who answered.

#include "audio/wav.h"
#include "fakes/loopback_server.h"
#include "recognition/audio_samples.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct ScriptedAnswer {
    int status = 200;
    std::string body; // empty: the default answer
};

class FakeXfyunRecognition {
public:
    using Json = nlohmann::ordered_json;
    std::string app_id = "5f00aa01", api_key = "xfKey+0123/abc=", api_secret = "xfSecret,9876:zz";
    LoopbackServer server;
    std::atomic<int> requests{0};

    // Handlers use members declared after the server: it stops while they exist.
    ~FakeXfyunRecognition() { server.stop(); }
    FakeXfyunRecognition()
    {
        for (const char *path : {"/v2/iat", "/v2/si", "/custom/iat"})
            server.http.Post(
                path, [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); });
        server.start();
    }
    void script(ScriptedAnswer answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    Json last_body()
    {
        std::lock_guard lock(mutex_);
        return body_;
    }
    std::string last_path()
    {
        std::lock_guard lock(mutex_);
        return path_;
    }
    std::vector<std::string> last_query_keys()
    {
        std::lock_guard lock(mutex_);
        return keys_;
    }
    std::string last_content_type()
    {
        std::lock_guard lock(mutex_);
        return content_type_;
    }

private:
    // What the gateway checks of the signed address, from what actually arrived.
    bool signature_valid(const httplib::Request &req) const
    {
        const QString origin = QString::fromUtf8(
            QByteArray::fromBase64(QByteArray::fromStdString(req.get_param_value("authorization"))));
        const QRegularExpression pattern(
            QStringLiteral("^api_key=\"([^\"]*)\", algorithm=\"hmac-sha256\", "
                           "headers=\"host date request-line\", signature=\"([^\"]*)\"$"));
        const auto m = pattern.match(origin);
        const std::string host = req.get_param_value("host");
        if (!m.hasMatch() || m.captured(1).toStdString() != api_key || host != req.get_header_value("Host"))
            return false;
        const QByteArray signing = QByteArray::fromStdString(
            "host: " + host + "\ndate: " + req.get_param_value("date") + "\nPOST " + req.path + " HTTP/1.1");
        const QByteArray expected =
            QMessageAuthenticationCode::hash(signing, QByteArray::fromStdString(api_secret),
                                             QCryptographicHash::Sha256)
                .toBase64();
        return m.captured(2).toLatin1() == expected;
    }

    void handle(const httplib::Request &req, httplib::Response &res)
    {
        ++requests;
        if (!signature_valid(req)) {
            res.status = 401;
            res.set_content(R"({"message":"HMAC signature does not match"})", "application/json");
            return;
        }
        const Json body = Json::parse(req.body, nullptr, false);
        ScriptedAnswer answer;
        {
            std::lock_guard lock(mutex_);
            body_ = body;
            path_ = req.path;
            content_type_ = req.get_header_value("Content-Type");
            keys_.clear();
            const std::string query = req.target.substr(req.target.find('?') + 1);
            for (const QByteArray &pair : QByteArray::fromStdString(query).split('&'))
                keys_.push_back(pair.left(pair.indexOf('=')).toStdString());
            answer = answer_;
        }
        if (body.value("/common/app_id"_json_pointer, std::string()) != app_id) {
            res.set_content(R"({"code":10105,"message":"illegal access|illegal app_id"})",
                            "application/json");
            return;
        }
        res.status = answer.status;
        if (!answer.body.empty()) {
            res.set_content(answer.body, "application/json");
            return;
        }
        const bool si = req.path == "/v2/si";
        const Json ws = Json::array({{{"cw", Json::array({{{"w", si ? "si heard|同传" : "rt heard"}}})}}});
        res.set_content(
            Json{{"code", 0}, {"message", "success"}, {"data", {{"result", {{"ws", ws}}}}}}.dump(),
            "application/json");
    }

    std::mutex mutex_;
    ScriptedAnswer answer_;
    Json body_;
    std::string path_, content_type_;
    std::vector<std::string> keys_;
};

class FakeDeepgram {
public:
    using Json = nlohmann::ordered_json;
    std::string api_key = "dg-key-0001";
    LoopbackServer server;
    std::atomic<int> requests{0};

    // Handlers use members declared after the server: it stops while they exist.
    ~FakeDeepgram() { server.stop(); }
    FakeDeepgram()
    {
        server.http.Post("/v1/listen",
                         [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); });
        server.start();
    }
    void script(ScriptedAnswer answer)
    {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    // The audio of the last accepted request as the service decoded it.
    audio::Audio last_audio()
    {
        std::lock_guard lock(mutex_);
        return audio_;
    }
    std::string last_query()
    {
        std::lock_guard lock(mutex_);
        return query_;
    }

    // The answer for one request: refuses what the service would refuse.
    void handle(const httplib::Request &req, httplib::Response &res)
    {
        ++requests;
        if (req.get_header_value("Authorization") != "Token " + api_key) {
            res.status = 401;
            res.set_content(R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials."})",
                            "application/json");
            return;
        }
        audio::Audio audio;
        try {
            audio = audio::to_audio(audio::parse_wav(QByteArray::fromStdString(req.body)));
        } catch (...) {
            res.status = 400;
            res.set_content(R"({"err_code":"Bad Request","err_msg":"corrupt or unsupported data"})",
                            "application/json");
            return;
        }
        ScriptedAnswer answer;
        {
            std::lock_guard lock(mutex_);
            audio_ = audio;
            query_ = req.target.substr(req.target.find('?') + 1);
            answer = answer_;
        }
        if (req.get_header_value("Content-Type") != "audio/wav" || req.get_param_value("language") != "en") {
            res.status = 400;
            return;
        }
        res.status = answer.status;
        res.set_content(
            answer.body.empty()
                ? R"({"results":{"channels":[{"alternatives":[{"transcript":" dg heard ","confidence":0.98}]}]}})"
                : answer.body,
            "application/json");
    }

private:
    std::mutex mutex_;
    ScriptedAnswer answer_;
    audio::Audio audio_;
    std::string query_;
};
