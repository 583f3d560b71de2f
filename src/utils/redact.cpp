#include "utils/runtime_log.h"

#include <QRegularExpression>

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
            return text;
        QString out = text;
        out.replace(pattern, QStringLiteral("\\1=***"));
        return out;
    } catch (...) {
        return text;
    }
}
