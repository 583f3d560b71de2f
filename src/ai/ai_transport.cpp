#include "ai/ai_transport.h"

#include "services/online_common.h"
#include "utils/runtime_log.h"
#include "utils/service_clock.h"

#include <QMap>
#include <QSet>

#include <array>
#include <mutex>

namespace ai::transport {

namespace {

constexpr int CONNECT_TIMEOUT_MS = 5000;
// Kept only to show in an error message.
constexpr qsizetype MAX_ERROR_BODY = 64 * 1024;

const std::array<const char *, 2> DROPPABLE_PARAMS = {"temperature", "reasoning_effort"};

// Service overload: the common 429 and Anthropic's 529.
bool overloaded(int status) { return status == 429 || status == 529; }

struct DroppedParams {
    std::mutex mutex;
    QMap<QString, QSet<QString>> by_url;
};

DroppedParams &dropped_params()
{
    static DroppedParams d;
    return d;
}

QSet<QString> dropped_for(const QString &url)
{
    DroppedParams &d = dropped_params();
    std::lock_guard lock(d.mutex);
    return d.by_url.value(url);
}

void remember_dropped(const QString &url, const QString &param)
{
    DroppedParams &d = dropped_params();
    std::lock_guard lock(d.mutex);
    d.by_url[url].insert(param);
}

// The first droppable parameter still sent that the service's complaint names.
QString rejected_param(const Json &payload, const QByteArray &body)
{
    for (const char *name : DROPPABLE_PARAMS)
        if (payload.contains(name) && body.contains(name))
            return QString::fromLatin1(name);
    return {};
}

QString status_hint(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("请求被拒（常见：模型名不存在，检查设置里的「模型名」）");
    case 401:
        return QStringLiteral("API Key 无效或已过期");
    case 403:
        return QStringLiteral("无权访问该模型（检查账号权限）");
    case 404:
        return QStringLiteral("接口地址不对（检查 Base URL）");
    case 429:
        return QStringLiteral("服务端过载或限流（高峰期常见，已自动重试仍失败，稍等再试或换模型）");
    default:
        return {};
    }
}

QString json_message(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// What the server says about the failure: the error object's message, else a top-level
// message; the start of any other body.
QString server_detail(const QByteArray &body)
{
    const Json parsed = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return QString::fromUtf8(body).left(200).trimmed();
    const auto error = parsed.find("error");
    if (error != parsed.end()) {
        if (error->is_object() && error->contains("message"))
            return json_message((*error)["message"]);
        // Some local servers (Ollama) answer {"error": "…"}.
        if (error->is_string())
            return json_message(*error);
    }
    if (parsed.contains("message"))
        return json_message(parsed["message"]);
    return {};
}

} // namespace

PostAnswer post_json(const QString &url, const Json &payload, const PostOptions &options)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = options.headers;
    request.body = QByteArray::fromStdString(payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    request.connect_timeout_ms = service_clock::timeout_ms(CONNECT_TIMEOUT_MS);
    request.read_timeout_ms = service_clock::timeout_ms(options.read_timeout_ms);
    if (options.total_timeout_ms > 0)
        request.total_timeout_ms = service_clock::timeout_ms(options.total_timeout_ms);
    request.cancel = options.cancel;

    PostAnswer answer;
    if (options.sink) {
        request.on_response = [&answer](int status, const HttpHeaders &) {
            answer.status = status;
            return true;
        };
        request.on_chunk = [&answer, &options](const char *data, size_t size) {
            if (answer.status >= 200 && answer.status < 300)
                return options.sink(data, size);
            if (answer.body.size() < MAX_ERROR_BODY)
                answer.body.append(data, qsizetype(size));
            return true;
        };
    }
    HttpResponse response = http_request(request);
    answer.status = response.status;
    if (!options.sink)
        answer.body = std::move(response.body);
    return answer;
}

PostAnswer post_with_adapt(const QString &url, Json payload, const PostOptions &options)
{
    for (const QString &name : dropped_for(url))
        payload.erase(name.toStdString());
    PostAnswer answer = post_json(url, payload, options);

    for (size_t i = 0; i < DROPPABLE_PARAMS.size() && answer.status == 400; ++i) {
        const QString param = rejected_param(payload, answer.body);
        if (param.isEmpty())
            break;
        remember_dropped(url, param);
        payload.erase(param.toStdString());
        answer = post_json(url, payload, options);
    }

    for (const int wait_ms : {2000, 5000}) {
        if (!overloaded(answer.status))
            break;
        static const std::atomic<bool> never(false);
        service_clock::sleep_for(std::chrono::milliseconds(wait_ms),
                                 options.cancel ? *options.cancel : never);
        if (options.cancel && options.cancel->load())
            throw HttpError(HttpError::Kind::Aborted, QStringLiteral("网络请求已取消"));
        answer = post_json(url, payload, options);
    }
    return answer;
}

QString status_message(int status, const QByteArray &body, const QString &secret)
{
    QString message = QStringLiteral("HTTP %1").arg(status);
    const QString hint = status_hint(status);
    if (!hint.isEmpty())
        message += QStringLiteral("，") + hint;
    const QString detail = service_error_detail(body, secret);
    if (!detail.isEmpty())
        message += QStringLiteral("；服务器说明：") + detail.left(300);
    return message;
}

QString service_error_detail(const QByteArray &body, const QString &secret)
{
    return mask_secrets(server_detail(body), {secret});
}

void raise_with_detail(const PostAnswer &answer, const QString &secret)
{
    if (answer.status < 400)
        return;
    throw HttpError(HttpError::Kind::Status, status_message(answer.status, answer.body, secret),
                    answer.status);
}

} // namespace ai::transport
