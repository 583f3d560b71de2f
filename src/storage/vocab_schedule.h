#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <optional>

// The review ladder and the time stamps the vocabulary book stores. Pure functions: the store
// reads a row, asks these what the row becomes, and writes it back.
namespace vocab {

// Hours until the next review on each rung; one past the last rung the word has graduated.
inline constexpr std::array<int, 7> REVIEW_INTERVALS_HOURS = {12, 24, 48, 96, 168, 360, 720};
inline constexpr int GRADUATED_STAGE = int(REVIEW_INTERVALS_HOURS.size());

inline constexpr int PROFICIENCY_NEW = 0;
inline constexpr int PROFICIENCY_FAMILIAR = 1;
inline constexpr int PROFICIENCY_MASTERED = 2;

// Trimmed and lower-cased: "The", "the" and " the " are one entry.
QString _norm(const QString &word);

int _stage_to_proficiency(int stage);

// Local wall-clock stamps, "2026-03-01T08:30:00.250000", the fraction left out when zero.
// Times are handled as naive wall-clock values, the way the book has always stored them:
// "12 hours later" is twelve hours on the wall clock, whatever the time zone does meanwhile.
QString to_stamp(const QDateTime &t);
// Accepts stamps with or without a fraction (1–6 digits), 'T' or a blank between date and
// time, a bare date, and an optional zone suffix ("Z", "+08:00"), which is converted to
// local time. Nothing when the text is not a time stamp.
std::optional<QDateTime> parse_stamp(const QString &text);
QDateTime add_hours(const QDateTime &t, double hours);
// Whether a stored due time has come by the wall-clock reading of `now` (its date and time,
// whatever its zone): empty and unreadable times count as due, so a damaged value shows the
// word rather than hiding it for ever.
bool is_due(const QString &next_review, const QDateTime &now);

enum class Rating { Forgot, Vague, Known };
// "forgot", "vague", "known"; any other text counts as known.
Rating parse_rating(const QString &text);

struct LadderStep {
    int stage = 0;
    int proficiency = 0;
    std::optional<QDateTime> next_review; // nothing once graduated
    bool graduated = false;
};
// One rating of a word standing on `stage`.
LadderStep ladder_step(int stage, Rating rating, const QDateTime &now);

// A level chosen by hand puts the word on the rung that level starts at.
struct ManualLevel {
    int level = 0;
    int stage = 0;
    std::optional<QDateTime> next_review;
};
ManualLevel manual_level(int level, const QDateTime &now);

} // namespace vocab
