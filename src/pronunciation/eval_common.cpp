#include "pronunciation/eval_common.h"

#include "utils/runtime_log.h"

#include <QRegularExpression>

namespace eval_common {

QString scrub(const QString &text, const QStringList &secrets)
{
    static const QRegularExpression query(
        QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s?#\"'<>]*)[?#][^\\s\"'<>]*"));
    QString out = text;
    out.replace(query, QStringLiteral("\\1"));
    for (const QString &secret : secrets)
        if (!secret.isEmpty())
            out.replace(secret, QStringLiteral("***"));
    return redact_secrets(out);
}

} // namespace eval_common
