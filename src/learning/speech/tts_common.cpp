/*
 * Gives the speech engines a common file cache, per-file locks, a process runner and quick content
 * checks. An engine gets a name from cache_path; cached then locks that path, reuses a valid file
 * or lets the engine write a hidden partial file, checks it and renames it into place. The locks
 * hold within one process only; between processes, unique partial names and the one-step rename
 * keep files whole. Timings, the lock table and the list of swept folders each have their own
 * mutex.
 */
#include "learning/speech/tts_common.h"

#include "audio/wav.h"
#include "utils/app_error.h"
#include "utils/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace tts_common {

namespace {

std::mutex &timings_mutex()
{
    static std::mutex m;
    return m;
}

Timings &timings_store()
{
    static Timings t;
    return t;
}

// A partial file younger than this may belong to a synthesis still running in another of
// our processes (the program and corvane-cli share the cache).
constexpr qint64 STALE_PARTIAL_SECONDS = 600;

void remove_stale_partials(const QString &dir)
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-STALE_PARTIAL_SECONDS);
    // The pattern fits the names cached builds, a leading dot and a ".part" ending. QDir::Hidden
    // is needed because files with a leading dot are otherwise left out of the listing.
    const QFileInfoList parts =
        QDir(dir).entryInfoList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo &info : parts)
        if (info.lastModified().toUTC() < limit)
            QFile::remove(info.absoluteFilePath());
}

// The lock of one cache path. users counts the holder and the waiters, and is read and changed
// only under locks_mutex.
struct LockEntry {
    std::mutex mutex;
    int users = 0;
};

std::mutex &locks_mutex()
{
    static std::mutex m;
    return m;
}

std::map<QString, std::unique_ptr<LockEntry>> &locks()
{
    static std::map<QString, std::unique_ptr<LockEntry>> map;
    return map;
}

// Deletes the partial file unless it was renamed into place.
struct PartialGuard {
    QString path;
    ~PartialGuard()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

} // namespace

Timings timings()
{
    std::lock_guard lock(timings_mutex());
    return timings_store();
}

void set_timings(const Timings &t)
{
    std::lock_guard lock(timings_mutex());
    timings_store() = t;
}

QDateTime now_utc()
{
    // Works on a copy, so the clock function runs with timings_mutex already released and may
    // itself call timings().
    const Timings t = timings();
    return t.now ? t.now().toUTC() : QDateTime::currentDateTimeUtc();
}

QString cache_dir()
{
    const QString dir = data_dir() + QStringLiteral("/tts_cache");
    ensure_dir(dir);
    // Once per run and per folder (tests move HOME between cases).
    static std::mutex mutex;
    static QStringList swept;
    std::lock_guard lock(mutex);
    if (!swept.contains(dir)) {
        swept.append(dir);
        remove_stale_partials(dir);
    }
    return dir;
}

QString cache_name(const QString &prefix, const QString &text, const QString &extension)
{
    // Lower-casing lets "Apple" and "apple" share one file; the prefix keeps the engines' files
    // for the same word apart.
    const QByteArray key = (prefix + text.toLower()).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Md5).toHex()) + extension;
}

QString cache_path(const QString &prefix, const QString &text, const QString &extension)
{
    return cache_dir() + QLatin1Char('/') + cache_name(prefix, text, extension);
}

bool is_valid_cache_file(const QString &path, qint64 min_size)
{
    const QFileInfo info(path);
    // exists, isFile and size look through a symbolic link, so a link needs its own test to be
    // refused even when it leads to a good file.
    return info.exists() && info.isFile() && !info.isSymLink() && info.size() >= min_size;
}

FileLock::FileLock(const QString &path) : path_(path)
{
    LockEntry *entry = nullptr;
    {
        std::lock_guard lock(locks_mutex());
        auto &slot = locks()[path_];
        if (!slot)
            slot = std::make_unique<LockEntry>();
        // Counted before locks_mutex is released, so the entry cannot be erased while this thread
        // still waits for it.
        ++slot->users;
        entry = slot.get();
    }
    // Waits outside locks_mutex, otherwise one slow synthesis would block every other file. The
    // mutex is not recursive, so a produce callback must not call cached for its own path.
    entry->mutex.lock();
}

FileLock::~FileLock()
{
    std::lock_guard lock(locks_mutex());
    auto it = locks().find(path_);
    // Unlocked before a possible erase, which destroys the mutex. With two users the first to
    // leave lowers the count to 1 and the entry stays; the second lowers it to 0 and removes it.
    it->second->mutex.unlock();
    if (--it->second->users == 0)
        locks().erase(it);
}

QString cached(const QString &path, qint64 min_size, const std::function<void(const QString &)> &produce,
               const QString &invalid_message, const std::function<bool(const QString &)> &content_ok)
{
    FileLock lock(path);
    // Checked under the lock: a thread that waited here finds the file the other thread has just
    // made and does not synthesize again.
    if (is_valid_cache_file(path, min_size))
        return path;
    const QFileInfo target(path);
    // exists() is false for a link whose target is gone, so links are tested separately.
    if (target.exists() || target.isSymLink())
        QFile::remove(path);

    PartialGuard partial;
    // Placed in the target's folder because rename cannot cross file systems. The 12 random hex
    // digits keep two processes working on the same word from writing to one partial file.
    partial.path = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QLatin1Char('.')
                   + QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".part");
    produce(partial.path);
    if (!is_valid_cache_file(partial.path, min_size) || (content_ok && !content_ok(partial.path)))
        throw AppError(invalid_message);
    // rename(2) replaces the target in one step, so a reader never sees half a file.
    if (std::rename(QFile::encodeName(partial.path).constData(), QFile::encodeName(path).constData()) != 0)
        throw AppError(QStringLiteral("无法保存发音缓存文件"));
    // The partial name no longer exists after the rename; an empty path tells the guard there is
    // nothing to delete.
    partial.path.clear();
    return path;
}

QByteArray file_head(const QString &path, int bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(bytes);
}

bool looks_like_mp3(const QByteArray &head)
{
    if (head.startsWith("ID3"))
        return true;
    // A frame header starts with eleven set bits. FF FB passes, since FB & E0 is E0; FF 1B fails,
    // since 1B & E0 is 00. The casts matter where char is signed.
    return head.size() >= 2 && quint8(head[0]) == 0xff && (quint8(head[1]) & 0xe0) == 0xe0;
}

bool looks_like_wav(const QString &path)
{
    try {
        audio::read_wav(path);
        return true;
    } catch (const AppError &) {
        return false;
    }
}

ProcessResult run_process(const QString &program, const QStringList &arguments, const QByteArray &input,
                          int timeout_ms)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(timeout_ms))
        return result;
    result.started = true;
    if (!input.isEmpty())
        process.write(input);
    // Signals end of input; a program that reads until then would otherwise keep waiting until the
    // time-out.
    process.closeWriteChannel();
    // Starting and running each get the full timeout_ms, so a call can last longer than that in
    // total.
    if (!process.waitForFinished(timeout_ms)) {
        result.timed_out = true;
        process.kill();
        process.waitForFinished(2000);
        return result;
    }
    result.crashed = process.exitStatus() != QProcess::NormalExit;
    result.exit_code = process.exitCode();
    result.output = process.readAllStandardOutput();
    return result;
}

QString scrub(QString text, const QStringList &secrets)
{
    // An empty secret is skipped because replacing an empty string would put "***" between all
    // characters.
    for (const QString &s : secrets)
        if (!s.isEmpty())
            text.replace(s, QStringLiteral("***"));
    return text;
}

} // namespace tts_common
