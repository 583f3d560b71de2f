#pragma once

#include "ui/line_pause.h"

#include <QObject>

#include <functional>
#include <optional>

class QAction;
class QWidget;
class StudySession;

// "逐句暂停" (学习 menu, its shortcut, remembered across starts): playback stops at the end of
// every English line; the play key, or 下一句, goes on.
class LinePauseController : public QObject {
    Q_OBJECT
public:
    struct Host {
        std::function<bool()> loop_on; // single-line loop is on: it decides where playback goes
        std::function<void()> pause;   // stops the player where it is
        std::function<void(const QString &, int)> status;
    };
    LinePauseController(QWidget *window, StudySession *session, Host host);

    QAction *action() const { return action_; }
    bool enabled() const;

    // One position of the player in media seconds, from the window's tick or a position report.
    void on_tick(double media_pos);
    // With live subtitles on, their line under the playhead (subtitle time) stands in for the
    // list; the line is kept after the playhead leaves it, so its end is seen being crossed.
    void set_live_line(const std::optional<SubtitleCue> &line);
    void set_live(bool on);
    // From a pause this mode made until the player plays again.
    bool holding() const { return holding_; }
    void on_paused_changed(bool paused);

private:
    void toggled(bool on);
    void forget();

    StudySession *session_;
    Host host_;
    QAction *action_ = nullptr;
    study::LinePause pause_;
    bool live_ = false;
    std::optional<SubtitleCue> live_line_;
    bool holding_ = false;
};
