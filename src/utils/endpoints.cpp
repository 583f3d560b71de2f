#include "utils/endpoints.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <mutex>

namespace {

struct Overrides {
    std::mutex mutex;
    QString path;
    QDateTime modified;
    qint64 size = -1;
    nlohmann::json map = nlohmann::json::object();
};

// Reads the override file again only when its name, time or size changed.
nlohmann::json current_overrides()
{
    static Overrides cache;
    const QString path = qEnvironmentVariable("CORVANE_ENDPOINTS");
    std::lock_guard lock(cache.mutex);
    if (path.isEmpty())
        return nlohmann::json::object();
    const QFileInfo info(path);
    if (path != cache.path || info.lastModified() != cache.modified || info.size() != cache.size) {
        cache.path = path;
        cache.modified = info.lastModified();
        cache.size = info.size();
        cache.map = nlohmann::json::object();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            auto parsed = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                                nullptr, false);
            if (parsed.is_object())
                cache.map = std::move(parsed);
        }
    }
    return cache.map;
}

} // namespace

QString service_base(const QString &service_id, const QString &default_base)
{
    const nlohmann::json map = current_overrides();
    const auto it = map.find(service_id.toStdString());
    if (it != map.end() && it->is_string() && !it->get_ref<const std::string &>().empty())
        return QString::fromStdString(it->get<std::string>());
    return default_base;
}

QString service_url(const QString &service_id, const QString &default_base, const QString &path)
{
    QString base = service_base(service_id, default_base);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (path.isEmpty())
        return base;
    return path.startsWith(QLatin1Char('/')) ? base + path : base + QLatin1Char('/') + path;
}
