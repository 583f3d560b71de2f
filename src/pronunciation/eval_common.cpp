#include "pronunciation/eval_common.h"

#include "services/online_common.h"
#include "utils/runtime_log.h"

#include <QRegularExpression>

namespace eval_common {

QString scrub(const QString &text, const QStringList &secrets)
{
    static const QRegularExpression query(
        QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s?#\"'<>]*)[?#][^\\s\"'<>]*"));
    QString out = text;
    out.replace(query, QStringLiteral("\\1"));
    return mask_secrets(out, secrets);
}

} // namespace eval_common
