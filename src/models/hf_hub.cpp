#include "models/model_download_internal.h"

#include "utils/endpoints.h"
#include "utils/service_clock.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>

namespace model_download {

namespace detail {

void throw_cancelled() { throw AppError(CANCELLED_MESSAGE); }

HttpRequest download_request(const QString &url, StopFlag stop)
{
    HttpRequest request;
    request.url = url;
    request.connect_timeout_ms = service_clock::timeout_ms(10000);
    request.read_timeout_ms = service_clock::timeout_ms(30000);
    request.cancel = stop;
    return request;
}

std::unique_ptr<HttpStream> open_following(HttpRequest request)
{
    request.follow_redirects = false;
    for (int hop = 0;; ++hop) {
        auto stream = std::make_unique<HttpStream>(request);
        const int status = stream->status();
        const QByteArray location = stream->header("Location");
        if (status < 300 || status >= 400 || status == 304 || location.isEmpty())
            return stream;
        if (hop >= 10)
            throw AppError(QStringLiteral("下载地址重定向次数过多"));
        request.url = redirect_target(request.url, location);
    }
}

} // namespace detail

QStringList hf_meta_hosts()
{
    return {service_base(HF_SERVICE, HF_DEFAULT_BASE),
            service_base(HF_MIRROR_SERVICE, HF_MIRROR_DEFAULT_BASE)};
}

QStringList hf_mirrors()
{
    return {service_base(HF_MIRROR_SERVICE, HF_MIRROR_DEFAULT_BASE),
            service_base(HF_SERVICE, HF_DEFAULT_BASE)};
}

QString hf_file_url(const QString &host, const QString &repo, const QString &file)
{
    QString base = host;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + repo + QStringLiteral("/resolve/main/") + file;
}

FileMeta hf_file_meta(const QString &repo, const QString &file, StopFlag stop)
{
    for (const QString &host : hf_meta_hosts()) {
        if (detail::stop_requested(stop))
            break;
        HttpRequest request;
        request.method = "HEAD";
        request.url = hf_file_url(host, repo, file);
        request.follow_redirects = false;
        request.connect_timeout_ms = service_clock::timeout_ms(15000);
        request.total_timeout_ms = service_clock::timeout_ms(15000);
        request.cancel = stop;
        try {
            const HttpResponse response = http_request(request);
            if (response.status != 200 && response.status != 302)
                continue;
            FileMeta meta;
            QByteArray etag = response.header("x-linked-etag").trimmed();
            while (etag.startsWith('"'))
                etag.remove(0, 1);
            while (etag.endsWith('"'))
                etag.chop(1);
            if (etag.size() == 64)
                meta.sha256 = QString::fromLatin1(etag).toLower();
            QByteArray size = response.header("x-linked-size");
            if (size.isEmpty())
                size = response.header("content-length");
            meta.size = std::max<qint64>(0, size.trimmed().toLongLong());
            if (meta.known())
                return meta;
        } catch (const std::exception &) {
        }
    }
    return {};
}

QString redirect_target(const QString &from, const QByteArray &location)
{
    const QUrl base(from);
    const QUrl target = base.resolved(QUrl::fromEncoded(location.trimmed()));
    const QString scheme = target.scheme().toLower();
    if (base.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && scheme != QLatin1String("https"))
        throw AppError(INSECURE_REDIRECT_MESSAGE);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw AppError(INSECURE_REDIRECT_MESSAGE);
    return target.toString(QUrl::FullyEncoded);
}

QString file_sha256(const QString &path, StopFlag stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(HASH_BLOCK_BYTES, Qt::Uninitialized);
    for (;;) {
        if (detail::stop_requested(stop))
            detail::throw_cancelled();
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return {};
        if (n == 0)
            break;
        hash.addData(QByteArrayView(block.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace model_download
