#pragma once

#include <QDate>
#include <QList>
#include <QString>

// stats.db: watch time per video start and word look-ups. `today` is a parameter so tests can
// cross midnight; callers leave it at its default.
namespace stats {

QString stats_db_path();

void record_video_started(const QString &video_name, const QDate &today = QDate::currentDate());
void add_watch_seconds(int seconds, const QDate &today = QDate::currentDate());
void record_word_lookup(const QString &word, const QDate &today = QDate::currentDate());
void record_word_added(const QString &word, const QDate &today = QDate::currentDate());

qint64 get_total_watch_seconds();
qint64 get_today_watch_seconds(const QDate &today = QDate::currentDate());
qint64 get_unique_videos_count();
qint64 get_word_lookups_count();

struct DayWatch {
    QString date;
    qint64 seconds = 0;
};
QList<DayWatch> get_recent_watch(int days = 7, const QDate &today = QDate::currentDate());

} // namespace stats
