/*
 * Runs the external extractor program once per call and returns the JSON object it prints, or
 * throws. A run checks the address, makes a private cookie copy, builds the arguments, waits for
 * the process, and then judges its exit before parsing. Error output is shortened and masked
 * before it goes into an exception. The only state shared between runs is the atomic time limit.
 */
#include "player/core/extractor.h"

#include "player/core/stream_route.h"
#include "utils/runtime_log.h"
#include "utils/web_address.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>

namespace {

constexpr int DEFAULT_TIMEOUT_MS = 180000;
std::atomic<int> g_timeout_ms{DEFAULT_TIMEOUT_MS};

// The learner's cookies, copied into a folder only this user can enter; the extractor may
// rewrite the copy as it likes, the original stays as exported.
QString private_cookie_copy(const QTemporaryDir &dir)
{
    const QString source = cookies_file_path();
    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly))
        return {};
    const QString target = dir.path() + QStringLiteral("/cookies.txt");
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // Permissions are narrowed before any cookie is written to the file.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (out.write(in.readAll()) < 0)
        return {};
    // Leaving the function closes the file, which flushes the cookies to disk before the extractor
    // opens it.
    return target;
}

// Lines starting with "ERROR:" win over the rest of the output. Without any, the whole output is
// used, and with no output at all a message with the exit code.
QString error_text(const QByteArray &stderr_bytes, int exit_code)
{
    const QString all = QString::fromUtf8(stderr_bytes).trimmed();
    QStringList errors;
    for (const QString &line : all.split(QLatin1Char('\n')))
        if (line.trimmed().startsWith(QLatin1String("ERROR:")))
            errors << line.trimmed();
    QString text = errors.isEmpty() ? all : errors.join(QLatin1Char('\n'));
    if (text.isEmpty())
        text = QStringLiteral("解析程序异常退出（代码 %1）").arg(exit_code);
    return _redact_extractor_error(text.left(2000));
}

} // namespace

QString extractor_program()
{
    // A value of only spaces counts as unset.
    const QString configured = qEnvironmentVariable("CORVANE_YTDLP").trimmed();
    return configured.isEmpty() ? QStringLiteral("yt-dlp") : configured;
}

bool extractor_available()
{
    const QString program = extractor_program();
    // A name with a slash is a path and is tested directly; a bare name is searched for in PATH.
    if (program.contains(QLatin1Char('/')))
        return QFileInfo(program).isExecutable();
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QStringList extractor_args(const ExtractorCall &call, const QString &cookie_copy)
{
    QStringList args = {QStringLiteral("--ignore-config"), QStringLiteral("--quiet"),
                        QStringLiteral("--no-warnings"), QStringLiteral("--dump-single-json"),
                        QStringLiteral("--no-playlist"), QStringLiteral("--format"), call.format,
                        // Given even for the direct route: left unset, the extractor would follow a
                        // system proxy by itself and the direct attempt would not be direct.
                        QStringLiteral("--proxy"),
                        call.proxy ? QStringLiteral("http://") + *call.proxy : QString()};
    if (!cookie_copy.isEmpty())
        args << QStringLiteral("--cookies") << cookie_copy;
    if (!call.player_client.isEmpty())
        args << QStringLiteral("--extractor-args")
             << QStringLiteral("youtube:player_client=") + call.player_client;
    // Options have to be added before this point, because whatever follows "--" is read as a link.
    args << QStringLiteral("--") << call.link;
    return args;
}

// Blocks the calling thread until the process ends: up to 15 s for the start, then the time limit,
// then up to 3 s after a kill.
nlohmann::ordered_json run_extractor(const ExtractorCall &call)
{
    if (!is_http_address(call.link))
        throw ExtractorFailure(QStringLiteral("无法解析该链接"));
    // Declared before the process, so it is destroyed after it and the cookie copy lasts for the
    // whole run. The folder is deleted on return and on a throw alike.
    QTemporaryDir private_dir;
    const QString cookies = private_dir.isValid() ? private_cookie_copy(private_dir) : QString();

    QProcess p;
    p.setProgram(extractor_program());
    p.setArguments(extractor_args(call, cookies));
    // With no input to read, a prompt from the program meets end of file instead of waiting for an
    // answer.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start();
    if (!p.waitForStarted(15000)) {
        if (p.error() == QProcess::FailedToStart)
            throw ExtractorMissing(QStringLiteral("未找到视频解析程序 yt-dlp"));
        throw ExtractorFailure(QStringLiteral("无法启动视频解析程序"));
    }
    // Read once, so the wait and the error message use the same limit even if it is changed
    // meanwhile.
    const int timeout = g_timeout_ms.load();
    if (!p.waitForFinished(timeout)) {
        p.kill();
        // Gives the killed process time to end before the QProcess object is destroyed.
        p.waitForFinished(3000);
        // Worded with "timed out" so the failure counts as network noise, like a socket time-out.
        throw ExtractorFailure(QStringLiteral("视频解析超时（timed out after %1 s）").arg(timeout / 1000.0));
    }
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw ExtractorFailure(error_text(err, p.exitCode()));
    // The final false turns parse exceptions off, so bad output gives a discarded value, tested
    // next. Valid JSON that is not an object is refused as well.
    auto info = nlohmann::ordered_json::parse(out.constData(), out.constData() + out.size(), nullptr, false);
    if (info.is_discarded() || !info.is_object())
        throw ExtractorFailure(QStringLiteral("无法解析该链接"));
    return info;
}

// Login data goes first, then query strings: u:p@ after a scheme becomes ***@ and ?sig=1 becomes
// ?***, while scheme, host and path stay readable. The query match stops at quotes, angle brackets
// and a closing parenthesis, so the text around an address survives.
QString _redact_extractor_error(const QString &text)
{
    static const QRegularExpression credentials(QStringLiteral("\\b([a-z][a-z0-9+.-]*://)[^\\s/@'\"<>]+@"),
                                                QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression query(
        QStringLiteral("\\b([a-z][a-z0-9+.-]*://[^\\s?#'\"<>]*)\\?[^\\s'\"<>)]*"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(credentials, QStringLiteral("\\1***@"));
    out.replace(query, QStringLiteral("\\1?***"));
    return redact_secrets(out);
}

// Negative values restore the default as well.
void _set_extractor_timeout_ms(int ms)
{
    g_timeout_ms.store(ms > 0 ? ms : DEFAULT_TIMEOUT_MS);
}
