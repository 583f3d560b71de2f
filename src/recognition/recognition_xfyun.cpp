/*
 * Recognises a whole recording with one HTTP request to iFlytek and returns plain text. Both
 * engines share request(), which reads the credentials, builds a signed URL, posts the audio as
 * base64 inside JSON and checks the reply at HTTP, JSON and service level before answer_text()
 * picks out the words. The engines differ in their Route, their business parameters and what they
 * do with the returned text. Failures leave as exceptions, while a successful reply without usable
 * text gives an empty string.
 */
#include "recognition/recognition_xfyun.h"

#include "learning/online_common.h"
#include "learning/translation/translation_request.h"
#include "learning/translation/xfyun_auth.h"
#include "utils/endpoints.h"
#include "utils/service_clock.h"

#include <QUrl>

namespace xfyun_short_audio {
namespace {

using Json = nlohmann::ordered_json;

// Holds what differs between the engines when the address is built: the two settings keys may
// override host and path, and the defaults fill in for blank settings. The pointers are not owned;
// they refer to literals and constants that live as long as the program.
struct Route {
    const char *service_id;
    const char *host_key;
    const char *path_key;
    const char *default_host;
    const char *default_path;
};

// Looks for the words in data.result.ws, then data.result.text, then data.text. A non-empty ws
// array settles it even when its words add up to nothing, and a reply without a data object gives
// an empty string. Two ws entries whose cw words are "to" and "day" give "today".
QString answer_text(const Json &doc)
{
    const auto data = doc.find("data");
    if (data == doc.end() || !data->is_object())
        return {};
    const auto result = data->find("result");
    if (result != data->end() && result->is_object()) {
        const auto ws = result->find("ws");
        if (ws != result->end() && ws->is_array() && !ws->empty()) {
            QString text;
            for (const auto &entry : *ws) {
                const auto cw = entry.find("cw");
                if (!entry.is_object() || cw == entry.end() || !cw->is_array())
                    continue;
                for (const auto &word : *cw)
                    text += json_text(word, "w");
            }
            return text.trimmed();
        }
        if (result->contains("text"))
            return json_as_text(result->at("text")).trimmed();
    }
    return json_text(*data, "text").trimmed();
}

// A reply with no code counts as success; otherwise only the number 0 or the exact string "0"
// does, so "00" or null is a failure.
bool code_ok(const Json &answer)
{
    const auto code = answer.find("code");
    return code == answer.end() || (code->is_number() && code->get<double>() == 0)
           || (code->is_string() && code->get<std::string>() == "0");
}

// The request every iFlytek short-audio engine sends: one signed POST carrying the whole
// recording as its only frame.
QString request(const QByteArray &pcm, const Route &route, const Json &business)
{
    const Settings settings = load_settings();
    const QString app_id = trimmed_setting(settings, "speech_xfyun_app_id");
    const QString api_key = trimmed_setting(settings, "speech_xfyun_api_key");
    const QString api_secret = trimmed_setting(settings, "speech_xfyun_api_secret");
    if (app_id.isEmpty() || api_key.isEmpty() || api_secret.isEmpty())
        throw_missing_credentials(QStringLiteral("未配置讯飞 App ID / API Key / API Secret"),
                                  {"speech_xfyun_api_key", "speech_xfyun_api_secret"});
    const QString host_setting = trimmed_setting(settings, route.host_key);
    QString path = trimmed_setting(settings, route.path_key);
    if (path.isEmpty())
        path = QString::fromLatin1(route.default_path);
    // Lets the setting omit the slash: "v2/iat" becomes "/v2/iat".
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    const QString default_base =
        QStringLiteral("https://")
        + (host_setting.isEmpty() ? QString::fromLatin1(route.default_host) : host_setting);
    const QUrl base(service_base(QString::fromLatin1(route.service_id), default_base));
    // QUrl reports -1 for a port that is not written out, and the host then stays bare; an
    // explicit port 8443 gives "host:8443". Only scheme, host and port are taken from the base,
    // not a path in it.
    const QString host =
        base.port() > 0 ? QStringLiteral("%1:%2").arg(base.host()).arg(base.port()) : base.host();

    const Json body = {
        {"common", {{"app_id", app_id.toStdString()}}},
        {"business", business},
        {"data",
         {{"audio", pcm.toBase64().toStdString()},
          {"encoding", "raw"},
          {"sample_rate", 16000},
          {"channels", 1},
          {"language", "en"},
          {"status", 2}}},
    };
    // Built anew for each request because the current time goes into the signed URL.
    HttpRequest req = translation_request::request(
        xfyun_auth::generate_url(QStringLiteral("POST"), base.scheme(), host, path, api_key, api_secret,
                                 service_clock::now_utc()),
        TIMEOUT_MS);
    req.method = "POST";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = QByteArray::fromStdString(body.dump());
    req.proxy_mode = ProxyMode::None;

    translation_request::Service service;
    service.name = QStringLiteral("讯飞识别");
    service.transport_failed = QStringLiteral("讯飞识别网络请求失败：%1");
    service.kind_only = true;
    // Serves twice: it travels with the service into send(), and the same two values mask the
    // service's own error message below.
    service.secrets = {api_key, api_secret};
    const HttpResponse response = translation_request::send(service, req);
    if (response.status >= 400)
        throw AppError(QStringLiteral("讯飞识别 HTTP %1").arg(response.status));
    const auto answer = parse_json(response.body);
    if (!answer || !answer->is_object())
        throw AppError(QStringLiteral("讯飞识别返回异常：无法识别的应答（HTTP %1）").arg(response.status));
    // code_ok() is false only when a code is present, so at("code") cannot throw for a missing
    // key.
    if (!code_ok(*answer))
        throw AppError(
            masked_excerpt(QStringLiteral("讯飞识别失败 %1: %2")
                               .arg(json_as_text(answer->at("code")), json_text(*answer, "message")),
                           service.secrets));
    return answer_text(*answer);
}

const Route RT = {xfyun_rt::SERVICE_ID, "speech_xfyun_rt_host", "speech_xfyun_rt_path",
                  xfyun_rt::DEFAULT_HOST, xfyun_rt::DEFAULT_PATH};
const Route SI = {xfyun_si::SERVICE_ID, "speech_xfyun_si_host", "speech_xfyun_si_path",
                  xfyun_si::DEFAULT_HOST, xfyun_si::DEFAULT_PATH};

} // namespace
} // namespace xfyun_short_audio

namespace xfyun_rt {

QString recognize(const QByteArray &pcm, int)
{
    using namespace xfyun_short_audio;
    return request(pcm, RT, {{"language", "en"}, {"domain", "iat"}, {"accent", "mandarin"}});
}

QString recognize_array(const audio_samples::Samples &samples, int sample_rate)
{
    // Returns before any request is made, so short audio needs no credentials.
    if (audio_samples::too_short(samples.size(), sample_rate))
        return {};
    return recognize(audio::to_pcm16(samples), sample_rate);
}

} // namespace xfyun_rt

namespace xfyun_si {

QString recognize(const QByteArray &pcm, int)
{
    using namespace xfyun_short_audio;
    // The answer carries the heard text and its interpretation as "source|translation".
    const QString text = request(pcm, SI, {{"language", "en"}, {"domain", "si"}});
    // For "good morning|早上好" this keeps "good morning"; a text without a bar is kept whole.
    return text.section(QLatin1Char('|'), 0, 0).trimmed();
}

QString recognize_array(const audio_samples::Samples &samples, int sample_rate)
{
    if (audio_samples::too_short(samples.size(), sample_rate))
        return {};
    return recognize(audio::to_pcm16(samples), sample_rate);
}

} // namespace xfyun_si
