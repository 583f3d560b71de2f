#include "utils/proxy_discovery.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace {

// The CONNECT test names a host reserved for examples: it says nothing about the learner and
// a proxy that merely answers the request line is all we need to see.
constexpr const char *CONNECT_PROBE_TARGET = "example.com:443";
const QList<int> WELL_KNOWN_PORTS = {7890, 7897, 10809, 10808, 2080, 20171};
constexpr int QUICK_CHECK_MS = 120;
constexpr double HIT_SECONDS = 30.0;
constexpr double MISS_SECONDS = 5.0;

std::mutex g_mutex;
struct CacheEntry {
    bool valid = false;
    QString key;
    std::optional<QString> answer;
    double until = 0.0;
};
CacheEntry g_cache;
std::optional<QList<int>> g_ports;
std::function<double()> g_clock;

double now_seconds()
{
    std::function<double()> clock;
    {
        std::lock_guard lock(g_mutex);
        clock = g_clock;
    }
    if (clock)
        return clock();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<long long>(0, left.count()));
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A connected non-blocking socket, or -1. Every address the name gives is tried until the
// deadline.
int connect_with_deadline(const QString &host, int port, std::chrono::steady_clock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0 || !found)
        return -1;
    int result = -1;
    for (addrinfo *a = found; a && result < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            result = fd;
            break;
        }
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, remaining_ms(deadline)) == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                    result = fd;
                    break;
                }
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return result;
}

struct HostPort {
    QString host;
    int port = 0;
    bool has_credentials = false;
};

// Splits a normalised proxy string ("user:pw@host:port", "[::1]:7890").
std::optional<HostPort> split_proxy(const QString &proxy)
{
    HostPort hp;
    QString rest = proxy;
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        hp.has_credentials = true;
        rest = rest.mid(at + 1);
    }
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    hp.port = rest.mid(colon + 1).toInt(&ok);
    hp.host = rest.left(colon);
    if (hp.host.startsWith(QLatin1Char('[')) && hp.host.endsWith(QLatin1Char(']')))
        hp.host = hp.host.mid(1, hp.host.size() - 2);
    if (!ok || hp.port < 1 || hp.port > 65535 || hp.host.isEmpty())
        return std::nullopt;
    return hp;
}

QString cache_part(const std::optional<QString> &value)
{
    return value ? QStringLiteral("1") + *value : QStringLiteral("0");
}

// "127.0.0.1 7890" (KDE's own form) or "http://127.0.0.1:7890".
std::optional<QString> normalise_kde_value(QString value)
{
    value = value.trimmed();
    const qsizetype space = value.lastIndexOf(QLatin1Char(' '));
    if (space > 0)
        value = value.left(space).trimmed() + QLatin1Char(':') + value.mid(space + 1).trimmed();
    return _normalise_proxy(value);
}

QString unquote_gvariant(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && (value.startsWith(QLatin1Char('\'')) || value.startsWith(QLatin1Char('"'))) &&
        value.endsWith(value.front()))
        value = value.mid(1, value.size() - 2);
    return value;
}

std::optional<QString> read_kde_proxy()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    QFile file(config + QStringLiteral("/kioslaverc"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return _parse_kioslaverc(QString::fromUtf8(file.read(256 * 1024)));
}

std::optional<QString> read_gnome_proxy()
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (exe.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(exe, {QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});
    if (!p.waitForFinished(1000)) {
        p.kill();
        p.waitForFinished(500);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return _parse_gsettings_proxy(QString::fromUtf8(p.readAllStandardOutput()));
}

} // namespace

std::optional<QString> _normalise_proxy(const QString &text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (!t.contains(QLatin1String("://")))
        t.prepend(QStringLiteral("http://"));
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().toLower() != QLatin1String("http"))
        return std::nullopt;
    const QString host = url.host();
    const int port = url.port(-1);
    if (host.isEmpty() || port < 1 || port > 65535)
        return std::nullopt;
    QString out;
    const QString user = url.userName(QUrl::FullyEncoded);
    if (!user.isEmpty()) {
        out += user;
        const QString password = url.password(QUrl::FullyEncoded);
        if (!password.isEmpty())
            out += QLatin1Char(':') + password;
        out += QLatin1Char('@');
    }
    out += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    out += QLatin1Char(':') + QString::number(port);
    return out;
}

bool _port_open(const QString &host, int port, int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Fd s{connect_with_deadline(host, port, deadline)};
    return s.fd >= 0;
}

bool _is_http_proxy(const QString &proxy, int timeout_ms)
{
    try {
        const auto hp = split_proxy(proxy);
        if (!hp)
            return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        Fd s{connect_with_deadline(hp->host, hp->port, deadline)};
        if (s.fd < 0)
            return false;
        const QByteArray request = QByteArray("CONNECT ") + CONNECT_PROBE_TARGET +
                                   " HTTP/1.1\r\nHost: " + CONNECT_PROBE_TARGET +
                                   "\r\nProxy-Connection: close\r\n\r\n";
        if (::send(s.fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
            return false;
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        QByteArray answer;
        while (answer.size() < 96 && !answer.contains('\n')) {
            pollfd p{s.fd, POLLIN, 0};
            if (::poll(&p, 1, remaining_ms(deadline)) != 1)
                break;
            char buf[96];
            const ssize_t n = ::recv(s.fd, buf, size_t(96 - answer.size()), 0);
            if (n <= 0)
                break;
            answer.append(buf, qsizetype(n));
        }
        const QByteArray first_line = answer.left(answer.indexOf('\n')).trimmed();
        const QList<QByteArray> words = first_line.simplified().split(' ');
        if (words.size() < 2 || !words[0].startsWith("HTTP/"))
            return false;
        if (words[1].startsWith('2'))
            return true;
        // We never send the learner's credentials in the test; a proxy that asks for the ones
        // this candidate carries has shown it is an HTTP proxy all the same.
        return hp->has_credentials && words[1] == "407";
    } catch (...) {
        return false;
    }
}

std::optional<QString> _parse_kioslaverc(const QString &text)
{
    bool in_section = false;
    QString https, http;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            in_section = line == QLatin1String("[Proxy Settings]");
            continue;
        }
        if (!in_section)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("httpsProxy"))
            https = value;
        else if (key == QLatin1String("httpProxy"))
            http = value;
    }
    if (!https.isEmpty())
        if (auto p = normalise_kde_value(https))
            return p;
    if (!http.isEmpty())
        return normalise_kde_value(http);
    return std::nullopt;
}

std::optional<QString> _parse_gsettings_proxy(const QString &listing)
{
    QMap<QString, QString> values; // "https host" -> value
    const QStringList lines = listing.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QStringList parts = line.trimmed().split(QLatin1Char(' '));
        if (parts.size() < 3 || !parts[0].startsWith(QLatin1String("org.gnome.system.proxy.")))
            continue;
        const QString scheme = parts[0].mid(int(qstrlen("org.gnome.system.proxy.")));
        values.insert(scheme + QLatin1Char(' ') + parts[1],
                      unquote_gvariant(parts.mid(2).join(QLatin1Char(' '))));
    }
    for (const QString &scheme : {QStringLiteral("https"), QStringLiteral("http")}) {
        const QString host = values.value(scheme + QStringLiteral(" host"));
        const int port = values.value(scheme + QStringLiteral(" port")).toInt();
        if (host.isEmpty() || port <= 0)
            continue;
        QString credentials;
        if (scheme == QLatin1String("http") &&
            values.value(QStringLiteral("http use-authentication")) == QLatin1String("true")) {
            const QString user = values.value(QStringLiteral("http authentication-user"));
            const QString password = values.value(QStringLiteral("http authentication-password"));
            if (!user.isEmpty())
                credentials =
                    QString::fromUtf8(QUrl::toPercentEncoding(user)) +
                    (password.isEmpty()
                         ? QString()
                         : QLatin1Char(':') + QString::fromUtf8(QUrl::toPercentEncoding(password))) +
                    QLatin1Char('@');
        }
        const QString bracketed = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                                      ? QLatin1Char('[') + host + QLatin1Char(']')
                                      : host;
        if (auto p = _normalise_proxy(credentials + bracketed + QLatin1Char(':') + QString::number(port)))
            return p;
    }
    return std::nullopt;
}

std::optional<QString> _read_desktop_proxy()
{
    try {
        if (qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
            if (auto p = read_kde_proxy())
                return p;
            return read_gnome_proxy();
        }
        if (auto p = read_gnome_proxy())
            return p;
        return read_kde_proxy();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QString> _read_environment_proxy()
{
    for (const char *name :
         {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        if (auto p = _normalise_proxy(qEnvironmentVariable(name)))
            return p;
    }
    return std::nullopt;
}

std::optional<QString> _discover_local_proxy()
{
    QList<int> ports;
    {
        std::lock_guard lock(g_mutex);
        ports = g_ports.value_or(WELL_KNOWN_PORTS);
    }
    for (const int port : ports) {
        const QString candidate = QStringLiteral("127.0.0.1:%1").arg(port);
        if (_port_open(QStringLiteral("127.0.0.1"), port, QUICK_CHECK_MS) && _is_http_proxy(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> get_system_proxy(const QString &explicit_proxy)
{
    try {
        const std::optional<QString> given = _normalise_proxy(explicit_proxy);
        const std::optional<QString> desktop = _read_desktop_proxy();
        const std::optional<QString> environment = _read_environment_proxy();
        const QString key =
            cache_part(given) + QChar(0x1f) + cache_part(desktop) + QChar(0x1f) + cache_part(environment);
        {
            const double now = now_seconds();
            std::lock_guard lock(g_mutex);
            if (g_cache.valid && g_cache.key == key && now < g_cache.until)
                return g_cache.answer;
        }
        // Probing runs outside the lock: two callers missing together may both probe, and
        // the later answer is kept.
        std::optional<QString> answer;
        for (const auto &candidate : {given, desktop, environment}) {
            if (candidate && _is_http_proxy(*candidate)) {
                answer = candidate;
                break;
            }
        }
        if (!answer)
            answer = _discover_local_proxy();
        const double now = now_seconds();
        std::lock_guard lock(g_mutex);
        g_cache.valid = true;
        g_cache.key = key;
        g_cache.answer = answer;
        g_cache.until = now + (answer ? HIT_SECONDS : MISS_SECONDS);
        return answer;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<RequestsProxies> get_requests_proxies(const QString &explicit_proxy)
{
    const auto proxy = get_system_proxy(explicit_proxy.trimmed());
    if (!proxy || proxy->isEmpty())
        return std::nullopt;
    const QString address = QStringLiteral("http://") + *proxy;
    return RequestsProxies{address, address};
}

void clear_proxy_cache()
{
    std::lock_guard lock(g_mutex);
    g_cache = CacheEntry{};
}

void _set_proxy_scan_ports(std::optional<QList<int>> ports)
{
    std::lock_guard lock(g_mutex);
    g_ports = std::move(ports);
}

void _set_proxy_clock(std::function<double()> clock)
{
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}
