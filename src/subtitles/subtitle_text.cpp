#include "subtitles/subtitle_text.h"

#include "subtitles/subtitle_cue.h"
#include "utils/app_error.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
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

// Nearly every stamp of a real file is HH:MM:SS,mmm (or with a full stop): read without
// building strings, it gives the same value as the general reading below.
std::optional<double> common_stamp(const QString &s)
{
    if (s.size() != 12 || s[2] != u':' || s[5] != u':' || (s[8] != u',' && s[8] != u'.'))
        return std::nullopt;
    int digits[9];
    int n = 0;
    for (const qsizetype i : {0, 1, 3, 4, 6, 7, 9, 10, 11}) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        digits[n++] = c - u'0';
    }
    const double seconds = double(digits[0] * 10 + digits[1]) * 3600 + double(digits[2] * 10 + digits[3]) * 60
                           + double(digits[4] * 10 + digits[5]);
    return seconds + double(digits[6] * 100 + digits[7] * 10 + digits[8]) / 1000.0;
}

bool is_digit(QChar c) { return c >= u'0' && c <= u'9'; }

// Length of a karaoke stamp <m:ss:ss.fff> (1-2, 2, 2 and 1-3 digits) starting at `at`, or 0.
qsizetype karaoke_stamp_length(QStringView s, qsizetype at)
{
    qsizetype i = at + 1;
    const auto digits = [&](int least, int most) {
        int n = 0;
        while (n < most && i < s.size() && is_digit(s[i]))
            ++i, ++n;
        return n >= least;
    };
    const auto sign = [&](std::initializer_list<char16_t> allowed) {
        if (i >= s.size() || std::find(allowed.begin(), allowed.end(), s[i].unicode()) == allowed.end())
            return false;
        ++i;
        return true;
    };
    if (digits(1, 2) && sign({u':'}) && digits(2, 2) && sign({u':'}) && digits(2, 2) && sign({u'.', u','})
        && digits(1, 3) && sign({u'>'}))
        return i - at;
    return 0;
}

// Length of a formatting tag (<i>, </font>, <c.yellow>, <v Speaker> ...) starting at `at`, or 0.
// The name is the whole run of ASCII word characters after "<" or "</", in any case.
qsizetype tag_length(QStringView s, qsizetype at)
{
    static const char *const names[] = {"i",    "b",  "u",  "s", "em", "strong", "font",
                                        "ruby", "rt", "rp", "c", "v",  "lang",   "br"};
    qsizetype i = at + 1;
    if (i < s.size() && s[i] == u'/')
        ++i;
    const qsizetype name_start = i;
    while (i < s.size() && s[i].unicode() < 128 && (s[i].isLetterOrNumber() || s[i] == u'_'))
        ++i;
    const QStringView name = s.mid(name_start, i - name_start);
    const bool known = std::any_of(std::begin(names), std::end(names), [&](const char *n) {
        return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0;
    });
    if (!known)
        return 0;
    const qsizetype close = s.indexOf(u'>', i);
    return close < 0 ? 0 : close + 1 - at;
}

// Drops every stretch that `length_at` recognises at a "<", scanning left to right as a
// regular expression's global replace would.
QString remove_marked(const QString &text, qsizetype (*length_at)(QStringView, qsizetype))
{
    QString out;
    const QStringView s(text);
    qsizetype copied = 0; // stays 0 until something is removed
    for (qsizetype at = s.indexOf(u'<'); at >= 0;) {
        const qsizetype n = length_at(s, at);
        if (n == 0) {
            at = s.indexOf(u'<', at + 1);
            continue;
        }
        if (copied == 0)
            out.reserve(text.size());
        out += s.mid(copied, at - copied);
        copied = at + n;
        at = s.indexOf(u'<', copied);
    }
    // Most text has nothing of the kind (no karaoke stamps, say): it is shared, not copied.
    if (copied == 0)
        return text;
    out += s.mid(copied);
    return out;
}

// Whether the text is already what splitting it into lines, simplifying each line, dropping
// the empty ones and joining them with `separator` would give: no white space but single
// blanks (and single separators) between other characters. Nearly every cue of a real file
// is, and rebuilding each one line by line took a fifth of the time of reading a file.
bool is_clean(QStringView s, QChar separator)
{
    QChar before = separator; // the start counts as just after a separator
    for (const QChar c : s) {
        if (c.unicode() > u' ' && c.unicode() < 0x80) { // printable ASCII, most of any text
            before = c;
            continue;
        }
        if (c == separator || c == u' ') {
            if (before == separator || before == u' ')
                return false;
        } else if (c.isSpace()) {
            return false;
        }
        before = c;
    }
    return s.isEmpty() || (before != separator && before != u' ');
}

} // namespace

std::optional<double> read_stamp(const QString &stamp)
{
    if (const std::optional<double> quick = common_stamp(stamp))
        return quick;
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
    const double seconds = m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60
                           + m.captured(3).toDouble() + fraction.toDouble() / divisor;
    // Hundreds of digits read as infinity: such an event has no place on the time axis.
    if (!std::isfinite(seconds))
        throw AppError(bad_stamp_message(stamp));
    return seconds;
}

QString _clean_text(const QString &text)
{
    static const QRegularExpression override_codes = compiled_regex(QStringLiteral("\\{[^}]*\\}"));
    QString s = text;
    if (s.contains(QLatin1Char('{')))
        s.remove(override_codes);
    if (s.contains(QLatin1Char('<'))) {
        s = remove_marked(s, karaoke_stamp_length);
        s = remove_marked(s, tag_length);
    }
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (is_clean(s, u'\n'))
        return s;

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
        else if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                 || (c >= QLatin1Char('a') && c <= QLatin1Char('z')))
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
    // The space stands in for a separator that never occurs: every white space but a single
    // blank between two other characters needs simplifying.
    return is_clean(text, u' ') ? text : text.simplified();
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
