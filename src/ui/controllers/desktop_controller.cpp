/*
 * Connects the main window to the desktop around it. Player signals switch the screen saver block
 * on and off, and file lists from outside are sorted and passed one by one to the open_path
 * callback.
 */
#include "ui/controllers/desktop_controller.h"

#include "ui/desktop/mpris.h"
#include "ui/desktop/screensaver_inhibitor.h"
#include "ui/player/vlc_widget.h"
#include "ui/study_logic.h"

#include <QWidget>

DesktopController::DesktopController(QWidget *window, StudySession *session, VlcWidget *video,
                                     std::function<bool(const QString &)> open_path)
    : QObject(window), window_(window), session_(session), video_(video), open_path_(std::move(open_path))
{
    // The initialiser list has already set window, session and video, so the accessors work as
    // soon as Mpris receives this controller.
    mpris_ = new Mpris(this);
    inhibitor_ = new ScreenSaverInhibitor(this);
    connect(video, &VlcWidget::paused_changed, inhibitor_,
            [inhibitor = inhibitor_](bool paused) { inhibitor->set_inhibited(!paused); });
    connect(video, &VlcWidget::ended, inhibitor_,
            [inhibitor = inhibitor_] { inhibitor->set_inhibited(false); });
}

void DesktopController::open_handed_files(const QStringList &files)
{
    if (window_->isMinimized())
        window_->showNormal();
    window_->raise();
    window_->activateWindow();
    // The video first, so a subtitle handed over with it lands on that video.
    QStringList subtitles;
    // Just the first non-subtitle file is opened: a.mp4, b.srt, c.mp4 opens a.mp4, then b.srt.
    bool video_opened = false;
    for (const QString &file : files) {
        if (study::is_subtitle_file(file))
            subtitles << file;
        else if (!video_opened) {
            open_path_(file);
            video_opened = true;
        }
    }
    for (const QString &file : subtitles)
        open_path_(file);
}

void DesktopController::quit() { window_->close(); }
