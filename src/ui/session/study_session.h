#pragma once

#include "subtitles/subtitle_cue.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

// What the features of the main window share while the learner studies one video: which video
// is open, its subtitle lists, the line on screen, the subtitle offset and the playing position.
// Each feature keeps the rest of its state to itself and hears about changes to this through
// the signals, so no feature has to reach into another to learn what the learner is watching.
class StudySession : public QObject {
    Q_OBJECT
public:
    explicit StudySession(QObject *parent = nullptr);

    // What the learner opened: a local file's path, or for a network video the link they gave.
    const QString &video_path() const { return video_path_; }
    // What the player plays: the same file, or the stream a network link resolved to (empty
    // while a restored link is still being resolved).
    const QString &video_address() const { return video_address_; }
    bool has_video() const { return !video_path_.isEmpty(); }
    bool is_network_video() const { return is_network_address(video_path_); }
    // A new video: the previous one's subtitles, line and offset go with it (video_opened tells
    // the features to forget their part).
    void open_video(const QString &path, const QString &address);
    // The same video named anew (a restored session, a link resolved again): nothing goes.
    void set_video(const QString &path, const QString &address);
    void set_video_address(const QString &address);

    const SubtitleCues &en_cues() const { return en_cues_; }
    const SubtitleCues &zh_cues() const { return zh_cues_; }
    // Replacing the English list makes work still running on the old one stale (see
    // en_generation); filling in one translation does not.
    void set_en_cues(SubtitleCues cues);
    void set_zh_cues(SubtitleCues cues);
    // Fills the translation of the English line `index` if it still has none.
    void fill_translation(int index, const QString &translation);
    // Bumped whenever the English list is replaced; background work on an older list reads it
    // from its own thread and stops.
    std::shared_ptr<const std::atomic<int>> en_generation() const { return en_generation_; }

    // The files the lists were read from (empty: none, or captions of a network video).
    const QString &en_subtitle_path() const { return en_subtitle_path_; }
    const QString &zh_subtitle_path() const { return zh_subtitle_path_; }
    void set_subtitle_paths(const QString &en, const QString &zh);
    void set_en_subtitle_path(const QString &path) { set_subtitle_paths(path, zh_subtitle_path_); }
    void set_zh_subtitle_path(const QString &path) { set_subtitle_paths(en_subtitle_path_, path); }

    // A copy, never a pointer into a list: loading new subtitles replaces the lists.
    const std::optional<SubtitleCue> &current_cue() const { return current_cue_; }
    int current_index() const { return current_cue_ ? current_cue_->index : -1; }
    void set_current_cue(std::optional<SubtitleCue> cue);
    // The line now on screen, for whoever follows it (the AI companion, the shadowing panel);
    // live subtitles show lines that are no cue of the lists.
    void announce_sentence(const QString &english, const QString &chinese);

    // Seconds added to the video's time to find the subtitle time.
    double subtitle_offset() const { return subtitle_offset_; }
    void set_subtitle_offset(double seconds);

    // The player's last reported position, in seconds of the video.
    double position() const { return position_; }
    void set_position(double seconds);

    static bool is_network_address(const QString &path);

Q_SIGNALS:
    void video_changed();
    void video_opened();
    void en_cues_changed();
    void zh_cues_changed();
    void translation_filled(int index);
    void subtitle_paths_changed();
    void current_cue_changed();
    void sentence_changed(const QString &english, const QString &chinese);
    void subtitle_offset_changed(double seconds);
    void position_changed(double seconds);

private:
    QString video_path_;
    QString video_address_;
    SubtitleCues en_cues_;
    SubtitleCues zh_cues_;
    std::shared_ptr<std::atomic<int>> en_generation_ = std::make_shared<std::atomic<int>>(0);
    QString en_subtitle_path_;
    QString zh_subtitle_path_;
    std::optional<SubtitleCue> current_cue_;
    double subtitle_offset_ = 0.0;
    double position_ = 0.0;
};
