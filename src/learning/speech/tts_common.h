#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// What every speech engine shares: the file cache under ~/CorvaneDesktop/tts_cache, the lock
// that keeps two syntheses of one file apart, the limits on how long an engine may take, and
// small audio helpers.
namespace tts_common {

// Limits and the clock the engines use. The defaults are the program's; tests shorten them so
// a time-out takes milliseconds, and fix the clock.
struct Timings {
    int edge_word_ms = 6000;       // Edge: whole synthesis of a word
    int edge_text_ms = 15000;      // Edge: whole synthesis of any text
    int youdao_ms = 8000;          // Youdao: connect and read, each
    int gtts_connect_ms = 5000;
    int gtts_read_ms = 15000;
    int baidu_token_ms = 15000;
    int baidu_synthesis_ms = 30000;
    int process_ms = 30000;        // local voices (Piper, built-in): one run of the executable
    std::function<QDateTime()> now;   // empty: the system clock (UTC)
};

Timings timings();
void set_timings(const Timings &t);
QDateTime now_utc();

// The desktop browser identity the online voices are fetched with.
inline constexpr const char *BROWSER_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// ~/CorvaneDesktop/tts_cache, created on first use. Leftover partial files of an earlier run
// that was killed mid-write are removed the first time in a run.
QString cache_dir();

// Lower-case hex MD5 of the UTF-8 bytes of prefix + lower-cased text, plus the extension
// (".mp3"); the folder is cache_dir().
QString cache_name(const QString &prefix, const QString &text, const QString &extension);
QString cache_path(const QString &prefix, const QString &text, const QString &extension);

// Exists, is a regular file and holds at least min_size bytes.
bool is_valid_cache_file(const QString &path, qint64 min_size);

// Holds the synthesis lock of one cache file for its lifetime: two syntheses of the same
// file never run at once; different files never wait for each other.
class FileLock {
public:
    explicit FileLock(const QString &path);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    QString path_;
};

// The cache step every engine runs: under the file's lock, a valid file is returned as it is;
// an invalid one is deleted; then `produce` writes a partial file beside the target (its path
// is passed in). The partial file is renamed over the target only when it has min_size bytes
// and `content_ok` (when given) accepts it; otherwise AppError(invalid_message). A failure
// anywhere leaves no file behind, and a process killed mid-write leaves only a partial file
// that never counts as a result.
QString cached(const QString &path, qint64 min_size, const std::function<void(const QString &partial)> &produce,
               const QString &invalid_message, const std::function<bool(const QString &path)> &content_ok = {});

// The first bytes of a file (empty when unreadable).
QByteArray file_head(const QString &path, int bytes = 16);

// Whether bytes begin like an MP3 file (an ID3 tag or an MPEG audio frame header).
bool looks_like_mp3(const QByteArray &head);

// Whether a file is a WAV file the audio reader takes (format and data chunks intact).
bool looks_like_wav(const QString &path);

// One run of a local voice program: arguments as a list (never through a shell), `input` on
// standard input, standard output collected. A run past timeout_ms is killed.
struct ProcessResult {
    bool started = false;
    bool timed_out = false;
    bool crashed = false;
    int exit_code = -1;
    QByteArray output;
};
ProcessResult run_process(const QString &program, const QStringList &arguments, const QByteArray &input,
                          int timeout_ms);

// Replaces every occurrence of the given secrets in text by "***" (for messages built from
// what a server sent back, which may echo a key).
QString scrub(QString text, const QStringList &secrets);

} // namespace tts_common
