#include "ui/session/study_session.h"

StudySession::StudySession(QObject *parent) : QObject(parent) {}

bool StudySession::is_network_address(const QString &path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

void StudySession::set_video(const QString &path, const QString &address)
{
    video_path_ = path;
    video_address_ = address;
    Q_EMIT video_changed();
}

void StudySession::open_video(const QString &path, const QString &address)
{
    video_path_ = path;
    video_address_ = address;
    set_subtitle_paths({}, {});
    set_en_cues({});
    set_zh_cues({});
    set_current_cue(std::nullopt);
    set_subtitle_offset(0.0);
    Q_EMIT video_changed();
    Q_EMIT video_opened();
}

void StudySession::set_video_address(const QString &address)
{
    video_address_ = address;
    Q_EMIT video_changed();
}

void StudySession::set_en_cues(SubtitleCues cues)
{
    en_cues_ = std::move(cues);
    en_generation_->fetch_add(1);
    Q_EMIT en_cues_changed();
}

void StudySession::set_zh_cues(SubtitleCues cues)
{
    zh_cues_ = std::move(cues);
    Q_EMIT zh_cues_changed();
}

void StudySession::fill_translation(int index, const QString &translation)
{
    for (SubtitleCue &c : en_cues_)
        if (c.index == index && c.translation.isEmpty()) {
            c.translation = translation;
            Q_EMIT translation_filled(index);
        }
}

void StudySession::set_subtitle_paths(const QString &en, const QString &zh)
{
    if (en == en_subtitle_path_ && zh == zh_subtitle_path_)
        return;
    en_subtitle_path_ = en;
    zh_subtitle_path_ = zh;
    Q_EMIT subtitle_paths_changed();
}

void StudySession::set_current_cue(std::optional<SubtitleCue> cue)
{
    if (cue == current_cue_)
        return;
    current_cue_ = std::move(cue);
    Q_EMIT current_cue_changed();
}

void StudySession::announce_sentence(const QString &english, const QString &chinese)
{
    Q_EMIT sentence_changed(english, chinese);
}

void StudySession::set_subtitle_offset(double seconds)
{
    if (seconds == subtitle_offset_)
        return;
    subtitle_offset_ = seconds;
    Q_EMIT subtitle_offset_changed(seconds);
}

void StudySession::set_position(double seconds)
{
    // Every report counts, the same place again too: the line and a play-once stop are checked
    // against each one.
    position_ = seconds;
    Q_EMIT position_changed(seconds);
}
