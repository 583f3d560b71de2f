#include "storage/settings_store.h"

#include "storage/credential_store.h"
#include "storage/settings_file.h"
#include "utils/runtime_log.h"
#include "utils/worker.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

// Timestamps advance in ticks of a few milliseconds: a file rewritten in place within a tick
// of the read keeps its whole stamp, so until this much later its bytes are compared too.
constexpr qint64 RACY_NS = 2'000'000'000;

struct StoreState {
    std::mutex mutex; // guards `current` and `interface_thread`
    std::shared_ptr<const SettingsSnapshot> current;
    QThread *interface_thread = nullptr;
    // One reload or commit at a time, so an older read never replaces a newer copy.
    std::mutex install_mutex;
    std::atomic<bool> reload_pending{false};
    std::atomic<quint64> generation{0};
};

StoreState &state()
{
    static StoreState s;
    return s;
}

std::shared_ptr<const SettingsSnapshot> current_snapshot()
{
    std::lock_guard lock(state().mutex);
    return state().current;
}

QString identity() { return settings_path() + QLatin1Char('\n') + credential_key_path(); }

qint64 wall_clock_ns()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A stat, and only for a file written moments before its read, a byte comparison: never a
// parse.
bool still_current(const SettingsSnapshot &snap, const QString &id)
{
    if (snap.identity != id)
        return false;
    const QString path = settings_path();
    const FileStamp now = stamp_of_file(path);
    if (!(now == snap.stamp))
        return false;
    if (!now.exists || now.mtime_ns + RACY_NS < snap.read_at_ns)
        return true;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == snap.bytes;
}

void log_unreadable(const UnreadableCredentials &unreadable)
{
    static std::mutex m;
    static QStringList logged;
    QStringList fresh;
    std::lock_guard lock(m);
    for (const auto &entry : unreadable)
        if (!logged.contains(entry.first))
            fresh.append(entry.first);
    if (fresh.isEmpty())
        return;
    logged.append(fresh);
    log_info(QStringLiteral("[Settings] 已保存的密钥无法解密（密钥文件 %1 不可用或属于其他机器/用户），"
                            "在重新填写之前保留原值：%2")
                 .arg(credential_key_path(), fresh.join(QStringLiteral(", "))));
}

std::shared_ptr<SettingsSnapshot> make_snapshot(const QString &id, Settings values,
                                                UnreadableCredentials unreadable)
{
    auto snap = std::make_shared<SettingsSnapshot>();
    snap->identity = id;
    snap->values = std::move(values);
    snap->unreadable = std::move(unreadable);
    for (const auto &entry : snap->unreadable)
        snap->unreadable_keys.append(entry.first);
    snap->generation = ++state().generation;
    return snap;
}

QStringList changed_keys(const Settings &before, const Settings &after)
{
    QStringList keys;
    if (!before.is_object() || !after.is_object())
        return keys;
    for (const auto &[key, value] : before.items()) {
        auto it = after.find(key);
        if (it == after.end() || *it != value)
            keys.append(QString::fromStdString(key));
    }
    for (const auto &[key, value] : after.items())
        if (!before.contains(key))
            keys.append(QString::fromStdString(key));
    return keys;
}

// Caller holds install_mutex. Keys are reported only against a copy of the same file: a
// first read, or one after HOME or the key file moved, has nothing to compare with.
QStringList install(std::shared_ptr<const SettingsSnapshot> next)
{
    std::shared_ptr<const SettingsSnapshot> previous;
    {
        std::lock_guard lock(state().mutex);
        previous = std::exchange(state().current, next);
    }
    if (!previous || previous->identity != next->identity)
        return {};
    return changed_keys(previous->values, next->values);
}

void announce(const QStringList &keys)
{
    if (!keys.isEmpty())
        Q_EMIT SettingsStore::instance().changed(keys);
}

// Reads the file unless another thread already did; the word-card change a first read applies
// is then written (outside the install lock, which a writer takes after the file lock).
std::shared_ptr<const SettingsSnapshot> reload(const QString &id)
{
    QStringList keys;
    bool needs_word_migration = false;
    std::shared_ptr<const SettingsSnapshot> result;
    {
        std::lock_guard lock(state().install_mutex);
        if (auto cur = current_snapshot(); cur && still_current(*cur, id))
            return cur;
        const qint64 at = wall_clock_ns();
        SettingsFileRead read = read_settings_file();
        log_unreadable(read.unreadable);
        auto next = make_snapshot(id, std::move(read.values), std::move(read.unreadable));
        next->stamp = read.stamp;
        next->bytes = std::move(read.bytes);
        next->read_at_ns = at;
        needs_word_migration = read.needs_word_migration;
        result = next;
        keys = install(next);
    }
    announce(keys);
    if (needs_word_migration) {
        locked_settings_update([](Settings &) {}); // the read applied it, the write keeps it
        if (auto cur = current_snapshot())
            result = cur;
    }
    return result;
}

bool on_interface_thread()
{
    std::lock_guard lock(state().mutex);
    return state().interface_thread && state().interface_thread == QThread::currentThread();
}

void reload_in_background(const QString &id)
{
    if (state().reload_pending.exchange(true))
        return;
    auto *worker = new Worker([id] {
        try {
            reload(id);
        } catch (...) {
        }
        state().reload_pending = false;
        return QVariant();
    });
    track(worker);
    worker->start();
}

// After a write, the copy a fresh read would give: defaults and upgrades applied, a credential
// kept because it could not be decrypted still reading as empty.
std::shared_ptr<SettingsSnapshot> snapshot_after_write(const QString &id, const Settings &written,
                                                       const UnreadableCredentials &unreadable)
{
    Settings values = written.is_object() ? written : default_settings();
    complete_settings(values);
    UnreadableCredentials kept;
    for_each_credential(values, [&](const QString &where, Settings &value) {
        auto it = unreadable.find(where);
        if (it != unreadable.end() && QString::fromStdString(value.get<std::string>()).trimmed().isEmpty()) {
            kept.insert(*it);
            value = "";
        }
    });
    return make_snapshot(id, std::move(values), std::move(kept));
}

std::mutex &save_mutex()
{
    static std::mutex m;
    return m;
}

// Saves from the GUI thread and a download thread can meet: one writer at a time inside the
// process, and an advisory lock against the command-line tool writing at the same time.
class SaveLock {
public:
    explicit SaveLock(const QString &lock_path) : guard_(save_mutex())
    {
        fd_ = ::open(QFile::encodeName(lock_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~SaveLock()
    {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    SaveLock(const SaveLock &) = delete;
    SaveLock &operator=(const SaveLock &) = delete;

private:
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

} // namespace

SettingsStore &SettingsStore::instance()
{
    static SettingsStore *store = [] {
        auto *s = new SettingsStore; // lives as long as the process: signals may arrive late
        if (auto *app = QCoreApplication::instance())
            s->moveToThread(app->thread());
        return s;
    }();
    return *store;
}

void SettingsStore::set_interface_thread(QThread *thread)
{
    std::lock_guard lock(state().mutex);
    state().interface_thread = thread;
}

std::shared_ptr<const SettingsSnapshot> settings_snapshot()
{
    const QString id = identity();
    if (auto cur = current_snapshot(); cur && cur->identity == id) {
        if (still_current(*cur, id))
            return cur;
        if (on_interface_thread()) {
            reload_in_background(id);
            return cur;
        }
    }
    return reload(id);
}

bool locked_settings_update(const std::function<void(Settings &)> &change)
{
    QStringList keys;
    try {
        const QString id = identity();
        SaveLock lock(settings_path() + QStringLiteral(".lock"));
        Settings values;
        UnreadableCredentials unreadable;
        if (auto cur = current_snapshot(); cur && still_current(*cur, id)) {
            values = cur->values;
            unreadable = cur->unreadable;
        } else {
            SettingsFileRead read = read_settings_file();
            values = std::move(read.values);
            unreadable = std::move(read.unreadable);
        }
        change(values);
        const qint64 at = wall_clock_ns();
        QByteArray bytes = write_settings_file(values, unreadable);
        std::shared_ptr<SettingsSnapshot> next = snapshot_after_write(id, values, unreadable);
        // A mapping without the word-card marker (or not a mapping at all) reads differently
        // from what was written: the copy then takes a stamp no file has, so the next read
        // goes back to the file and reports against this copy.
        const bool reads_as_written = values.is_object() && values.contains("_word_auto_default_migrated");
        if (reads_as_written) {
            next->stamp = stamp_of_file(settings_path());
            next->bytes = std::move(bytes);
            next->read_at_ns = at;
        } else {
            next->stamp.exists = true;
            next->stamp.size = -1;
        }
        std::lock_guard install_lock(state().install_mutex);
        keys = install(next);
    } catch (const std::exception &e) {
        log_info(QStringLiteral("保存设置失败: ") + QString::fromUtf8(e.what()));
        return false;
    } catch (...) {
        log_info(QStringLiteral("保存设置失败: 未知错误"));
        return false;
    }
    announce(keys);
    return true;
}
