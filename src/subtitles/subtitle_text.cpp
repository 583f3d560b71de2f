#include "subtitles/subtitle_text.h"

#include "subtitles/subtitle_cue.h"
#include "utils/app_error.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace {

// A non-finite time would break every ordering built on the cue times, so "inf" and "nan"
// are refused like any other non-number.
std::optional<double> clock_part(const QString &part)
{
    bool ok = false;
    const double v = part.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<double> clock_seconds(const QString &clock)
{
    const QStringList parts = clock.split(QLatin1Char(':'));
    if (parts.size() > 3)
        return std::nullopt;
    std::optional<double> v[3];
    for (qsizetype i = 0; i < parts.size(); ++i) {
        v[i] = clock_part(parts[i]);
        if (!v[i])
            return std::nullopt;
    }
    if (parts.size() == 3)
        return *v[0] * 3600 + *v[1] * 60 + *v[2];
    if (parts.size() == 2)
        return *v[0] * 60 + *v[1];
    return *v[0];
}

} // namespace

std::optional<double> read_stamp(const QString &stamp)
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
            return std::nullopt;
        bool ok = false;
        const qlonglong ms = fraction.trimmed().toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        millis = double(ms);
    }
    const std::optional<double> seconds = clock_seconds(clock);
    if (!seconds)
        return std::nullopt;
    const double total = *seconds + millis / 1000.0;
    if (!std::isfinite(total))
        return std::nullopt;
    return total;
}

QString bad_stamp_message(const QString &stamp)
{
    return QStringLiteral("字幕时间格式错误：%1").arg(stamp.trimmed());
}

double _to_seconds(const QString &stamp)
{
    if (const std::optional<double> seconds = read_stamp(stamp))
        return *seconds;
    throw AppError(bad_stamp_message(stamp));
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
    const double seconds = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 +
                           m.captured(3).toDouble() + fraction.toDouble() / divisor;
    // Hundreds of digits read as infinity: such an event has no place on the time axis.
    if (!std::isfinite(seconds))
        throw AppError(bad_stamp_message(stamp));
    return seconds;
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
