#include "storage/credential_store.h"

#include "utils/app_error.h"
#include "utils/runtime_log.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr int KEY_BYTES = 32;
constexpr int NONCE_BYTES = 12;
constexpr int TAG_BYTES = 16;

bool openssl_random(unsigned char *out, int n)
{
    return RAND_bytes(out, n) == 1;
}

RandomBytesFn random_bytes = openssl_random;

QByteArray machine_id()
{
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray id = f.readAll().trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return {};
}

// A key file others can read is no secret any more, but refusing it would lock the learner
// out of every stored key: it is repaired to 0600 on the open descriptor (no window between
// checking and changing) and the repair is logged.
QByteArray read_key_file(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    if ((st.st_mode & 077) != 0) {
        if (::fchmod(fd, 0600) == 0)
            log_info(QStringLiteral("[Credentials] 密钥文件权限过宽（%1），已改为仅本用户可读写：%2")
                         .arg(QString::number(st.st_mode & 0777, 8), path));
        else {
            log_info(QStringLiteral("[Credentials] 密钥文件可被其他用户读取且无法修正权限，拒绝使用：%1")
                         .arg(path));
            ::close(fd);
            return {};
        }
    }
    QByteArray key(KEY_BYTES + 1, '\0');
    const ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    return n == KEY_BYTES ? key.left(KEY_BYTES) : QByteArray();
}

// Creates the key file once; two processes racing both end up with the winner's key.
QByteArray create_key_file(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    ::chmod(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), 0700);
    QByteArray key(KEY_BYTES, '\0');
    if (!random_bytes(reinterpret_cast<unsigned char *>(key.data()), KEY_BYTES))
        return {};
    const QByteArray tmp = QFile::encodeName(path + QStringLiteral(".%1").arg(::getpid()));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    const bool written = ::write(fd, key.constData(), KEY_BYTES) == KEY_BYTES && ::fsync(fd) == 0;
    ::close(fd);
    if (written)
        ::link(tmp.constData(), QFile::encodeName(path).constData());
    ::unlink(tmp.constData());
    return read_key_file(path);
}

// The file key mixed with the machine and the user: the key file alone, copied elsewhere,
// opens nothing.
QByteArray derived_key(bool create)
{
    static std::mutex mutex;
    static std::map<QString, QByteArray> cache;   // key file path -> derived key
    const QString path = credential_key_path();
    std::lock_guard lock(mutex);
    if (auto it = cache.find(path); it != cache.end())
        return it->second;
    QByteArray file_key = read_key_file(path);
    if (file_key.isEmpty() && create)
        file_key = create_key_file(path);
    if (file_key.isEmpty())
        return {};
    const QByteArray binding = machine_id() + '|' + QByteArray::number(::getuid());
    const QByteArray key =
        QMessageAuthenticationCode::hash(binding, file_key, QCryptographicHash::Sha256);
    cache[path] = key;
    return key;
}

struct CipherCtx {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

} // namespace

void set_random_bytes_source(RandomBytesFn fn)
{
    random_bytes = fn ? fn : openssl_random;
}

QString credential_key_path()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/CorvaneDesktop/credential.key");
}

bool is_protected_value(const QString &stored)
{
    return stored.startsWith(QLatin1String(PROTECTED_MARKER));
}

QString protect_value(const QString &plain)
{
    const QByteArray key = derived_key(true);
    if (key.size() != KEY_BYTES)
        throw AppError(QStringLiteral("无法创建凭据密钥文件：%1").arg(credential_key_path()));
    QByteArray nonce(NONCE_BYTES, '\0');
    // A repeated nonce under one GCM key gives the keystream away: no random bytes, no value.
    if (!random_bytes(reinterpret_cast<unsigned char *>(nonce.data()), NONCE_BYTES))
        throw AppError(QStringLiteral("凭据加密失败：无法取得随机数"));
    const QByteArray in = plain.toUtf8();
    QByteArray out(in.size() + TAG_BYTES, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    int len = 0;
    int total = 0;
    CipherCtx c;
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_EncryptUpdate(c.ctx, o, &len, bytes(in), int(in.size())) != 1)
        throw AppError(QStringLiteral("凭据加密失败"));
    total = len;
    if (EVP_EncryptFinal_ex(c.ctx, o + total, &len) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, TAG_BYTES, o + in.size()) != 1)
        throw AppError(QStringLiteral("凭据加密失败"));
    return QLatin1String(PROTECTED_MARKER) + QString::fromLatin1(QByteArray(nonce + out).toBase64());
}

std::optional<QString> unprotect_value(const QString &stored)
{
    if (!is_protected_value(stored))
        return std::nullopt;
    const QByteArray blob = QByteArray::fromBase64(
        stored.mid(int(std::strlen(PROTECTED_MARKER))).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (blob.size() < NONCE_BYTES + TAG_BYTES)
        return std::nullopt;
    const QByteArray key = derived_key(false);
    if (key.size() != KEY_BYTES)
        return std::nullopt;
    const QByteArray nonce = blob.left(NONCE_BYTES);
    const QByteArray cipher = blob.mid(NONCE_BYTES, blob.size() - NONCE_BYTES - TAG_BYTES);
    QByteArray tag = blob.right(TAG_BYTES);
    QByteArray plain(cipher.size(), '\0');
    auto *p = reinterpret_cast<unsigned char *>(plain.data());
    int len = 0;
    CipherCtx c;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1
        || EVP_DecryptUpdate(c.ctx, p, &len, bytes(cipher), int(cipher.size())) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag.data()) != 1)
        return std::nullopt;
    int tail = 0;
    if (EVP_DecryptFinal_ex(c.ctx, p + len, &tail) != 1)
        return std::nullopt;
    return QString::fromUtf8(plain.constData(), len + tail);
}
