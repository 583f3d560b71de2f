#pragma once

// The SSAPI evaluation service as it checks a request: the warrant form (field order, the MD5
// signature over the sorted fields with the app secret that is never sent), then the
// evaluation POST (query, Request-Index, the two multipart parts and the request description
// naming the warrant it issued). Answers are scripted; a public-IP service stands beside it.

#include "fakes/loopback_server.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <atomic>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

class FakeSsapiService {
public:
    using Json = nlohmann::ordered_json;
    std::string app_id = "ali-app-01", app_secret = "aliSecret+9/zz", user_id = "learner-7",
                warrant = "w-5c1d77";
    std::string public_ip = "203.0.113.7";
    LoopbackServer server, ipify;
    std::atomic<int> auth_requests{0}, eval_requests{0};
    std::atomic<bool> hold{false}; // the evaluation endpoint keeps silent (up to 4 s) while set

    // Scripted answers; an empty body means the service's normal answer.
    struct Script {
        int auth_status = 200;
        std::string auth_body;
        std::deque<int> eval_statuses; // taken one per request; 200 once empty
        std::string eval_body;
    };

    FakeSsapiService()
    {
        server.http.Post("/auth/authorize", [this](const httplib::Request &req, httplib::Response &res) {
            authorize(req, res);
        });
        server.http.Post(R"(/(en\.(word|sent|pred)\.score))",
                         [this](const httplib::Request &req, httplib::Response &res) { evaluate(req, res); });
        server.start();
        ipify.http.Get("/", [this](const httplib::Request &req, httplib::Response &res) {
            if (req.get_param_value("format") == "json")
                res.set_content(Json{{"ip", public_ip}}.dump(), "application/json");
            else
                res.set_content(public_ip, "text/plain");
        });
        ipify.start();
    }
    // A request held past its client's time-out is still in its handler: the servers stop
    // (and wait for it) before the state that handler writes goes away.
    ~FakeSsapiService()
    {
        hold = false;
        server.stop();
        ipify.stop();
    }
    void script(Script s)
    {
        std::lock_guard lock(mutex_);
        script_ = std::move(s);
    }
    // What the last requests carried.
    struct Seen {
        std::string client_ip, core, audio_name, audio_type, audio;
        Json description;
        std::string problem; // the first thing found wrong
    };
    Seen seen()
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void note_problem(const std::string &what)
    {
        if (seen_.problem.empty())
            seen_.problem = what;
    }

    static std::string md5(const std::string &text)
    {
        return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
            .toHex()
            .toStdString();
    }

    void authorize(const httplib::Request &req, httplib::Response &res)
    {
        ++auth_requests;
        std::lock_guard lock(mutex_);
        std::vector<std::string> keys;
        for (const QByteArray &pair : QByteArray::fromStdString(req.body).split('&'))
            keys.push_back(pair.left(pair.indexOf('=')).toStdString());
        const std::vector<std::string> order{"appid",          "timestamp",    "user_id",
                                             "user_client_ip", "request_sign", "warrant_available"};
        const auto v = [&](const char *k) { return req.get_param_value(k); };
        seen_.client_ip = v("user_client_ip");
        const std::string sign =
            md5("app_secret=" + app_secret + "&appid=" + v("appid") + "&timestamp=" + v("timestamp")
                + "&user_client_ip=" + v("user_client_ip") + "&user_id=" + v("user_id"));
        if (keys != order || v("appid") != app_id || v("user_id") != user_id || v("request_sign") != sign
            || v("warrant_available") != "7200" || req.body.find(app_secret) != std::string::npos) {
            note_problem("warrant form");
            res.set_content(R"({"code":40001,"message":"sign error"})", "application/json");
            return;
        }
        res.status = script_.auth_status;
        res.set_content(script_.auth_body.empty()
                            ? Json{{"code", 0}, {"data", {{"warrant_id", warrant}}}}.dump()
                            : script_.auth_body,
                        "application/json");
    }

    static std::string text_of(const Json &value)
    {
        return value.is_string() ? value.get<std::string>() : std::string();
    }

    void check_evaluation(const httplib::Request &req)
    {
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        const auto id_ok = [&](const char *k) {
            return hex32.match(QString::fromStdString(req.get_param_value(k))).hasMatch();
        };
        if (req.get_param_value("appkey") != app_id || req.get_param_value("warrant_id") != warrant
            || !id_ok("connect_id") || !id_ok("request_id") || req.get_header_value("Request-Index") != "0")
            return note_problem("evaluation query or header");
        if (!req.has_file("text") || !req.has_file("audio"))
            return note_problem("multipart parts");
        const auto text = req.get_file_value("text");
        const auto audio = req.get_file_value("audio");
        seen_.audio_name = audio.filename;
        seen_.audio_type = audio.content_type;
        seen_.audio = audio.content;
        seen_.core = req.matches[1];
        if (text.filename != "text.json" || text.content_type != "application/json")
            return note_problem("text part");
        const Json d = Json::parse(text.content, nullptr, false);
        seen_.description = d;
        if (!d.is_object())
            return note_problem("request description");
        const auto at = [&](const char *pointer) { return d.value(Json::json_pointer(pointer), Json()); };
        if (at("/connect/cmd") != "connect" || at("/start/cmd") != "start"
            || at("/connect/param/app/applicationId") != app_id || at("/start/param/app/warrantId") != warrant
            || at("/start/param/app/userId") != user_id || at("/start/param/request/coreType") != seen_.core
            || at("/start/param/request/request_id") != req.get_param_value("request_id")
            || at("/connect/param/app/connect_id") != req.get_param_value("connect_id")
            || "audio/" + text_of(at("/start/param/audio/audioType")) != audio.content_type)
            note_problem("request description");
    }

    void evaluate(const httplib::Request &req, httplib::Response &res)
    {
        ++eval_requests;
        for (int i = 0; i < 200 && hold; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(mutex_);
        check_evaluation(req);
        if (!seen_.problem.empty()) {
            res.status = 400;
            res.set_content(Json{{"error", seen_.problem}}.dump(), "application/json");
            return;
        }
        const int status = script_.eval_statuses.empty() ? 200 : script_.eval_statuses.front();
        if (!script_.eval_statuses.empty())
            script_.eval_statuses.pop_front();
        res.status = status;
        if (status != 200)
            return res.set_content("<html>busy</html>", "text/html");
        res.set_content(
            script_.eval_body.empty()
                ? R"({"result":{"overall":81.64,"accuracy":0,"pron":78.35,"fluency":{"overall":72},"integrity":100,"rec":"how are you"}})"
                : script_.eval_body,
            "application/json");
    }

    std::mutex mutex_;
    Script script_;
    Seen seen_;
};
