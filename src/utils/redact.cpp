#include "utils/runtime_log.h"

#include <QReadWriteLock>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace {

QReadWriteLock &secrets_lock()
{
    static QReadWriteLock lock;
    return lock;
}

QStringList &known_secrets()
{
    static QStringList values;
    return values;
}

} // namespace

void set_known_secrets(const QStringList &values)
{
    QStringList kept;
    for (const QString &v : values) {
        const QString t = v.trimmed();
        if (t.size() >= MIN_KNOWN_SECRET && !kept.contains(t))
            kept.append(t);
    }
    // Longest first, so a key that contains another is masked whole.
    std::sort(kept.begin(), kept.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    QWriteLocker lock(&secrets_lock());
    known_secrets() = kept;
}

QString mask_known_secrets(const QString &text)
{
    QReadLocker lock(&secrets_lock());
    QString out = text;
    for (const QString &secret : known_secrets())
        out.replace(secret, QStringLiteral("***"));
    return out;
}

QString redact_secrets(const QString &text)
{
    try {
        // Longer names that share a prefix come first only for readability: the regex
        // backtracks to the next alternative whenever "=" does not follow.
        thread_local const QRegularExpression pattern(
            QStringLiteral("(apikey|api_key|authorization|sign|appid|salt|access_token|token|"
                           "secret|password|passwd|tok|warrant_id)=[^&\\s'\")]+"),
            QRegularExpression::CaseInsensitiveOption);
        if (!pattern.isValid())
            return mask_known_secrets(text);
        QString out = mask_known_secrets(text);
        out.replace(pattern, QStringLiteral("\\1=***"));
        return out;
    } catch (...) {
        return text;
    }
}
