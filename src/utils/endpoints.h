#pragma once

#include <QString>

// Base address (scheme included) of an online service. CORVANE_ENDPOINTS may name a JSON file
// of service id -> base address; an id found there wins over the built-in default. Tests
// point services at fakes on 127.0.0.1 this way.
QString service_base(const QString &service_id, const QString &default_base);

// service_base + path, with exactly one "/" between them.
QString service_url(const QString &service_id, const QString &default_base, const QString &path);
