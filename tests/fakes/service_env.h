#pragma once

// What tests of the online clients need around a fake service: the endpoints file that sends
// every service to 127.0.0.1, settings written the program's own way, a service clock that
// never sleeps, a way to hold a fake handler until the test is over, and the runtime log.

#include "fakes/loopback_server.h"
#include "storage/settings.h"
#include "utils/runtime_log.h"
#include "utils/service_clock.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

// CORVANE_ENDPOINTS for the lifetime of the object. Every change writes a new file, so the
// program never sees a stale copy of an old one.
class EndpointOverrides {
public:
    EndpointOverrides() { write(); }
    explicit EndpointOverrides(const QMap<QString, QString> &map) { set(map); }
    ~EndpointOverrides() { qunsetenv("CORVANE_ENDPOINTS"); }
    // Replaces the whole map.
    void set(const QMap<QString, QString> &map)
    {
        map_ = QJsonObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            map_.insert(it.key(), it.value());
        write();
    }
    void set(const QString &service_id, const QString &base)
    {
        map_[service_id] = base;
        write();
    }
    void set(const QString &service_id, const LoopbackServer &server)
    {
        set(service_id, QString::fromStdString(server.url("")));
    }

private:
    void write()
    {
        const QString path = dir_.filePath(QStringLiteral("endpoints_%1.json").arg(++serial_));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(map_).toJson());
        file.close();
        qputenv("CORVANE_ENDPOINTS", QFile::encodeName(path));
    }
    QTemporaryDir dir_;
    QJsonObject map_;
    int serial_ = 0;
};

// Changes settings keys through the settings store (credentials get protected as usual).
inline void put_settings(std::initializer_list<std::pair<const char *, Settings>> values)
{
    update_settings([&](Settings &s) {
        for (const auto &[key, value] : values)
            s[key] = value;
    });
}

// Pauses are recorded instead of slept, time-outs shrink by `scale`, and the clock can be
// fixed. Puts the real clock back when it goes.
class FastServiceClock {
public:
    explicit FastServiceClock(double scale = 0.05, QDateTime fixed_now = {})
    {
        service_clock::Hooks hooks;
        hooks.timeout_scale = scale;
        hooks.sleep = [this](std::chrono::milliseconds d) {
            std::lock_guard lock(mutex_);
            pauses_.push_back(d);
        };
        now_ = fixed_now;
        hooks.now = [this] {
            std::lock_guard lock(mutex_);
            return now_.isValid() ? now_ : QDateTime::currentDateTimeUtc();
        };
        service_clock::set_hooks(std::move(hooks));
    }
    // Fixes the clock from now on (an invalid time puts the system clock back).
    void set_now(const QDateTime &now)
    {
        std::lock_guard lock(mutex_);
        now_ = now;
    }
    ~FastServiceClock() { service_clock::set_hooks({}); }
    std::vector<std::chrono::milliseconds> pauses()
    {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        pauses_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
    QDateTime now_;
};

// Holds fake handlers (a service that never answers) until released; the destructor releases,
// so a server shutting down never waits on a held handler.
class Gate {
public:
    ~Gate() { release(); }
    void wait(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [this] { return open_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A port on 127.0.0.1 that nobody listens on.
inline int closed_port()
{
    LoopbackServer probe;
    return probe.start();
}

inline QString closed_base()
{
    return QStringLiteral("http://127.0.0.1:%1").arg(closed_port());
}

// The runtime log for the lifetime of the object. While it lives, standard output and error
// (the test's own report too) go to the log, so keep it to the lines under test.
class RuntimeLogCapture {
public:
    RuntimeLogCapture() { path_ = setup_runtime_log(); }
    ~RuntimeLogCapture()
    {
        delete_runtime_log();
        restore_standard_streams();
    }
    QString text()
    {
        flush_runtime_log();
        QFile file(path_);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

private:
    QString path_;
};
