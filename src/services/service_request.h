#pragma once

// What an online client (translation engines, online recognition, pronunciation evaluation)
// does with a request: send it, turn a transport failure into the service's message, check the
// status, read the service's own error format and cut and mask whatever the service said. The
// copies of this in each engine had drifted apart (one ignored the status, some pasted a
// gateway's HTML into the message).

#include "services/online_common.h"
#include "utils/app_error.h"
#include "utils/http_client.h"

#include <QString>
#include <QStringList>
#include <functional>

using Json = nlohmann::ordered_json;

namespace service_request {

// A transport failure of an engine: the message is the engine's, the kind says whether the
// service was merely slow (the fallback chain rests an engine that timed out).
class TransportFailure : public AppError {
public:
    TransportFailure(QString message, HttpError::Kind kind) : AppError(std::move(message)), kind_(kind) {}
    HttpError::Kind kind() const { return kind_; }
    bool timed_out() const;

private:
    HttpError::Kind kind_;
};

struct Service {
    QString name;             // "百度翻译", the start of every message
    QString transport_failed; // "百度翻译网络请求失败：%1"
    bool kind_only = false;   // %1 is only the kind of failure ("连接超时"), never its text
    // The message for an error status whose body is not the service's own error format.
    // Empty: "{name}返回异常：服务暂时不可用（HTTP {status}）".
    std::function<QString(int status)> status_failed;
    // The service's own error in a JSON answer, already worded ("百度翻译错误 54001: …"), or
    // empty when the answer is not an error.
    std::function<QString(const Json &answer)> service_error;
    QStringList secrets; // the request's credentials, masked in anything shown
};

// A request with the engines' common limits: the service's time-out (through service_clock, so
// tests can shrink it) for connecting and for silence, and a 4 MiB cap on the answer.
HttpRequest request(const QString &url, int timeout_ms);

// Performs the request; a transport failure becomes TransportFailure with the service's
// wording.
HttpResponse send(const Service &service, const HttpRequest &request);

// send, and when the service cannot be reached directly, once more through the discovered
// proxy (when there is one) with `proxied_timeout_ms` for connecting and for silence; a failure
// of that second try is worded with `proxied_failed` ("…请求失败（经代理重试）：%1").
HttpResponse send_with_proxy_retry(Service service, HttpRequest request, int proxied_timeout_ms,
                                   const QString &proxied_failed);

// The JSON object of an answer. Throws AppError with, in this order: the service's own error
// (cut to 200 characters, credentials masked); for a status of 400 or above, the status text
// (a gateway's page is never pasted); for an answer that is no JSON object,
// "{name}返回异常：无法识别的应答（HTTP {status}）".
Json read_answer(const Service &service, const HttpResponse &response);

// send + read_answer.
Json call(const Service &service, const HttpRequest &request);

} // namespace service_request
