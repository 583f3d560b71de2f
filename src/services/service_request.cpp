#include "services/service_request.h"

#include "storage/settings.h"
#include "utils/proxy_discovery.h"
#include "utils/service_clock.h"

namespace service_request {

bool TransportFailure::timed_out() const
{
    using K = HttpError::Kind;
    return kind_ == K::ConnectTimeout || kind_ == K::ReadTimeout || kind_ == K::Timeout;
}

HttpRequest request(const QString &url, int timeout_ms)
{
    HttpRequest r;
    r.url = url;
    r.connect_timeout_ms = service_clock::timeout_ms(timeout_ms);
    r.read_timeout_ms = service_clock::timeout_ms(timeout_ms);
    r.max_body_bytes = 4 * 1024 * 1024;
    return r;
}

HttpResponse send(const Service &service, const HttpRequest &request)
{
    try {
        return http_request(request);
    } catch (const HttpError &e) {
        const QString detail = service.kind_only ? transport_kind_name(e.kind()) : e.message();
        throw TransportFailure(service.transport_failed.arg(detail), e.kind());
    }
}

HttpResponse send_with_proxy_retry(Service service, HttpRequest request, int proxied_timeout_ms,
                                   const QString &proxied_failed)
{
    try {
        return send(service, request);
    } catch (const TransportFailure &) {
        const auto proxies = get_requests_proxies(setting_string(load_settings(), "network_proxy"));
        if (!proxies)
            throw;
        request.proxy_mode = ProxyMode::Explicit;
        request.proxy = request.url.startsWith(QLatin1String("https:")) ? proxies->https : proxies->http;
        request.connect_timeout_ms = service_clock::timeout_ms(proxied_timeout_ms);
        request.read_timeout_ms = service_clock::timeout_ms(proxied_timeout_ms);
        service.transport_failed = proxied_failed;
        return send(service, request);
    }
}

Json read_answer(const Service &service, const HttpResponse &response)
{
    const auto doc = parse_json(response.body);
    if (doc && doc->is_object() && service.service_error) {
        const QString error = service.service_error(*doc);
        if (!error.isEmpty())
            throw AppError(masked_excerpt(error, service.secrets));
    }
    if (response.status >= 400) {
        if (service.status_failed)
            throw AppError(service.status_failed(response.status));
        throw AppError(
            QStringLiteral("%1返回异常：服务暂时不可用（HTTP %2）").arg(service.name).arg(response.status));
    }
    if (!doc || !doc->is_object())
        throw AppError(
            QStringLiteral("%1返回异常：无法识别的应答（HTTP %2）").arg(service.name).arg(response.status));
    return *doc;
}

Json call(const Service &service, const HttpRequest &request)
{
    return read_answer(service, send(service, request));
}

} // namespace service_request
