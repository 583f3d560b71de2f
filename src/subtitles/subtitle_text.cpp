#include "subtitles/subtitle_text.h"

#include "subtitles/subtitle_cue.h"
#include "utils/app_error.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace
{

[[noreturn]] void bad_stamp(const QString &stamp)
{
    throw AppError(QStringLiteral("字幕时间格式错误：%1").arg(stamp.trimmed()));
}

// A non-finite time would break every ordering built on the cue times, so "inf" and "nan"
// are refused like any other non-number.
double clock_part(const QString &part, const QString &stamp)
{
    bool ok = false;
    const double v = part.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        bad_stamp(stamp);
    return v;
}

} // namespace

double _to_seconds(const QString &stamp)
{
    QString s = stamp.trimmed();
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    QString clock = s;
    double millis = 0.0;
    const qsizetype comma = s.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        clock = s.left(comma);
        const QString fraction = s.mid(comma + 1);
        if (fraction.contains(QLatin1Char(',')))
            bad_stamp(stamp);
        bool ok = false;
        const qlonglong ms = fraction.trimmed().toLongLong(&ok);
        if (!ok)
            bad_stamp(stamp);
        millis = double(ms);
    }
    const QStringList parts = clock.split(QLatin1Char(':'));
    double seconds = 0.0;
    if (parts.size() == 3)
        seconds = clock_part(parts[0], stamp) * 3600 + clock_part(parts[1], stamp) * 60 +
                  clock_part(parts[2], stamp);
    else if (parts.size() == 2)
        seconds = clock_part(parts[0], stamp) * 60 + clock_part(parts[1], stamp);
    else if (parts.size() == 1)
        seconds = clock_part(parts[0], stamp);
    else
        bad_stamp(stamp);
    const double total = seconds + millis / 1000.0;
    if (!std::isfinite(total))
        bad_stamp(stamp);
    return total;
}

double _to_seconds_ass(const QString &stamp)
{
    static const QRegularExpression re =
        compiled_regex(QStringLiteral("^([0-9]+):([0-9]+):([0-9]+)[.:,]([0-9]+)"));
    const QRegularExpressionMatch m = re.match(stamp.trimmed());
    if (!m.hasMatch())
        return 0.0;
    const QString fraction = m.captured(4);
    const double divisor = fraction.size() == 2 ? 100.0 : 1000.0;
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble() +
           fraction.toDouble() / divisor;
}

QString _clean_text(const QString &text)
{
    static const QRegularExpression override_codes = compiled_regex(QStringLiteral("\\{[^}]*\\}"));
    static const QRegularExpression karaoke_stamps =
        compiled_regex(QStringLiteral("<[0-9]{1,2}:[0-9]{2}:[0-9]{2}[.,][0-9]{1,3}>"));
    static const QRegularExpression tags =
        compiled_regex(QStringLiteral("</?(?:i|b|u|s|em|strong|font|ruby|rt|rp|c|v|lang|br)\\b[^>]*>"),
                       QRegularExpression::CaseInsensitiveOption);
    QString s = text;
    if (s.contains(QLatin1Char('{')))
        s.remove(override_codes);
    if (s.contains(QLatin1Char('<'))) {
        s.remove(karaoke_stamps);
        s.remove(tags);
    }
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    QStringList lines;
    for (const QStringView line : QStringView(s).split(QLatin1Char('\n'))) {
        const QString collapsed = line.toString().simplified();
        if (!collapsed.isEmpty())
            lines.append(collapsed);
    }
    return lines.join(QLatin1Char('\n'));
}

QString _line_lang(const QString &line)
{
    qsizetype cjk = 0, latin = 0;
    for (const QChar c : line) {
        if (is_cjk_char(c))
            ++cjk;
        else if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                 (c >= QLatin1Char('a') && c <= QLatin1Char('z')))
            ++latin;
    }
    if (cjk > 0 && latin > 0)
        return cjk * 2 >= latin ? QStringLiteral("zh") : QStringLiteral("en");
    if (cjk > 0)
        return QStringLiteral("zh");
    if (latin > 0)
        return QStringLiteral("en");
    return {};
}

QString flatten_text(const QString &text)
{
    return text.simplified();
}

QString normalize_line_ends(QString text)
{
    if (text.contains(QLatin1Char('\r'))) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    }
    return text;
}

QRegularExpression compiled_regex(const QString &pattern, QRegularExpression::PatternOptions options)
{
    QRegularExpression re(pattern, options);
    re.optimize();
    return re;
}
