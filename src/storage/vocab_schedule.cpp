/*
 * Decides when a word is reviewed next, and reads and writes the time stamps this needs. Times are
 * handled as wall-clock fields labelled UTC: naive and parse_wall produce that form, is_due
 * compares in it, add_hours calculates in it, and from_naive turns it back into local time.
 * ladder_step moves a word by its rating, while manual_level places it directly; both take the
 * current time from the caller.
 */
#include "storage/vocab_schedule.h"

#include <QStringView>

#include <algorithm>
#include <cmath>

namespace vocab {
namespace {

// The wall-clock fields of t as a zone-less value, so arithmetic and comparison never see a
// daylight-saving jump.
QDateTime naive(const QDateTime &t)
{
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

QDateTime from_naive(const QDateTime &n)
{
    // Relabels without converting: 09:00 stays 09:00.
    return QDateTime(n.date(), n.time(), Qt::LocalTime);
}

// Reads a stamp left to right; ASCII digits only.
class StampReader {
public:
    // Holds only a view, so the text must outlive the reader.
    explicit StampReader(QStringView text) : text_(text.trimmed()) {}
    bool at_end() const { return pos_ == text_.size(); }
    // Moves on only when the character matches, so a caller can try another one at the same place.
    bool literal(char c)
    {
        if (pos_ < text_.size() && text_[pos_] == QLatin1Char(c)) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Exactly `count` digits.
    bool number(int count, int &out)
    {
        // A failure may leave some digits consumed, with out untouched; parse_wall gives up on the
        // whole stamp then.
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= text_.size() || text_[pos_] < QLatin1Char('0') || text_[pos_] > QLatin1Char('9'))
                return false;
            value = value * 10 + (text_[pos_++].unicode() - '0');
        }
        out = value;
        return true;
    }
    // 1–6 fraction digits as milliseconds (finer digits are dropped).
    bool fraction(int &msec)
    {
        int digits = 0, value = 0;
        while (pos_ < text_.size() && text_[pos_] >= QLatin1Char('0') && text_[pos_] <= QLatin1Char('9')) {
            // Digits after the third are still consumed, so that whatever follows them can be
            // read.
            if (digits < 3)
                value = value * 10 + (text_[pos_].unicode() - '0');
            ++digits;
            ++pos_;
        }
        if (digits < 1 || digits > 6)
            return false;
        // Scales short fractions up to milliseconds: ".5" reads as 5 and becomes 500.
        for (int i = digits; i < 3; ++i)
            value *= 10;
        msec = value;
        return true;
    }

private:
    QStringView text_;
    qsizetype pos_ = 0;
};

// The wall-clock reading of a stamp, kept zone-less so that reading a whole book costs no
// time-zone look-ups.
std::optional<QDateTime> parse_wall(const QString &text)
{
    StampReader r(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    if (!r.number(4, year) || !r.literal('-') || !r.number(2, month) || !r.literal('-') || !r.number(2, day))
        return std::nullopt;
    // The time may be left out or stop early: a bare date means midnight, and "T09" means 09:00. A
    // separator with no digits after it is rejected.
    if (r.literal('T') || r.literal(' ')) {
        if (!r.number(2, hour))
            return std::nullopt;
        if (r.literal(':')) {
            if (!r.number(2, minute))
                return std::nullopt;
            if (r.literal(':')) {
                if (!r.number(2, second))
                    return std::nullopt;
                if ((r.literal('.') || r.literal(',')) && !r.fraction(msec))
                    return std::nullopt;
            }
        }
    }
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    // The reader checks only digits, so month 13 or hour 25 is caught here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    if (r.at_end())
        return QDateTime(date, time, Qt::UTC);

    // A zone suffix, as other writers put it: converted to this machine's wall clock.
    int offset = 0;
    if (!r.literal('Z')) {
        const bool east = r.literal('+');
        if (!east && !r.literal('-'))
            return std::nullopt;
        int hh = 0, mm = 0;
        if (!r.number(2, hh))
            return std::nullopt;
        // The colon is optional: "+08:00" and "+0800" both give (8 * 60 + 0) * 60 = 28800 seconds,
        // and a minus sign gives -28800.
        r.literal(':');
        if (!r.number(2, mm))
            return std::nullopt;
        offset = (hh * 60 + mm) * 60 * (east ? 1 : -1);
    }
    if (!r.at_end())
        return std::nullopt;
    return naive(QDateTime(date, time, Qt::OffsetFromUTC, offset).toLocalTime());
}

} // namespace

QString _norm(const QString &word)
{
    // Spaces inside a phrase stay: " Give Up " becomes "give up".
    return word.trimmed().toLower();
}

int _stage_to_proficiency(int stage)
{
    if (stage >= GRADUATED_STAGE)
        return PROFICIENCY_MASTERED;
    // manual_level puts a familiar word on stage 3 as well, so change the two together.
    if (stage >= 3)
        return PROFICIENCY_FAMILIAR;
    return PROFICIENCY_NEW;
}

QString to_stamp(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime c = t.time();
    QString out = QStringLiteral("%1-%2-%3T%4:%5:%6")
                      .arg(d.year(), 4, 10, QLatin1Char('0'))
                      .arg(d.month(), 2, 10, QLatin1Char('0'))
                      .arg(d.day(), 2, 10, QLatin1Char('0'))
                      .arg(c.hour(), 2, 10, QLatin1Char('0'))
                      .arg(c.minute(), 2, 10, QLatin1Char('0'))
                      .arg(c.second(), 2, 10, QLatin1Char('0'));
    // Milliseconds are written as six digits: 250 becomes ".250000". No zone is written, so
    // parse_stamp reads the result back as local wall-clock time.
    if (c.msec() != 0)
        out += QStringLiteral(".%1").arg(c.msec() * 1000, 6, 10, QLatin1Char('0'));
    return out;
}

std::optional<QDateTime> parse_stamp(const QString &text)
{
    const std::optional<QDateTime> wall = parse_wall(text);
    return wall ? std::optional<QDateTime>(from_naive(*wall)) : std::nullopt;
}

QDateTime add_hours(const QDateTime &t, double hours)
{
    // Adding 24 hours gives the same clock time the next day, even across a daylight-saving
    // change. Fractions of an hour are rounded to whole seconds.
    return from_naive(naive(t).addSecs(std::llround(hours * 3600.0)));
}

bool is_due(const QString &next_review, const QDateTime &now)
{
    if (next_review.isEmpty())
        return true;
    const std::optional<QDateTime> due = parse_wall(next_review);
    // An unreadable stamp counts as due, so a damaged value brings the word back instead of hiding
    // it. A review due exactly now is due as well.
    return !due || *due <= naive(now);
}

Rating parse_rating(const QString &text)
{
    if (text == QLatin1String("forgot"))
        return Rating::Forgot;
    if (text == QLatin1String("vague"))
        return Rating::Vague;
    // Any other text, including an empty one, counts as known.
    return Rating::Known;
}

LadderStep ladder_step(int stage, Rating rating, const QDateTime &now)
{
    // A negative stage is treated as 0, which keeps the table index valid.
    int s = std::max(stage, 0);
    double hours = 0;
    switch (rating) {
    case Rating::Forgot:
        s = 0;
        hours = REVIEW_INTERVALS_HOURS[0];
        break;
    case Rating::Vague:
        // Stays on its rung and comes back sooner: half the rung's wait, never under 12 hours.
        s = std::min(s, GRADUATED_STAGE - 1);
        // On the lowest rung half the wait would be 6 hours, so the 12-hour minimum applies. The
        // cap above also puts a graduated word back on the last rung.
        hours = std::max(double(REVIEW_INTERVALS_HOURS[0]), REVIEW_INTERVALS_HOURS[size_t(s)] / 2.0);
        break;
    case Rating::Known:
        // Climbs first, then waits the new rung's interval: from stage 0 the word goes to stage 1
        // and waits REVIEW_INTERVALS_HOURS[1].
        s += 1;
        // Must return before the table is indexed: a graduated word has no rung and no next
        // review.
        if (s >= GRADUATED_STAGE)
            return {s, PROFICIENCY_MASTERED, std::nullopt, true};
        hours = REVIEW_INTERVALS_HOURS[size_t(s)];
        break;
    }
    // Proficiency follows the new stage, so a known word going from 2 to 3 turns familiar at once.
    return {s, _stage_to_proficiency(s), add_hours(now, hours), false};
}

ManualLevel manual_level(int level, const QDateTime &now)
{
    // Out-of-range levels are pulled to the nearest valid one.
    const int l = std::clamp(level, PROFICIENCY_NEW, PROFICIENCY_MASTERED);
    if (l == PROFICIENCY_MASTERED)
        return {l, GRADUATED_STAGE, std::nullopt};
    // Starts on the first familiar stage with that rung's full wait, so later ratings continue
    // from there.
    if (l == PROFICIENCY_FAMILIAR)
        return {l, 3, add_hours(now, REVIEW_INTERVALS_HOURS[3])};
    return {l, 0, std::nullopt};
}

} // namespace vocab
