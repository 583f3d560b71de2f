// The main window as a citizen of the desktop: files handed over by a later start, the media
// remote on the session bus, and the screen kept awake while a video plays.
#include "ui/main_window.h"
#include "ui/session/study_session.h"
#include "ui/study_logic.h"

#include "ui/desktop/mpris.h"
#include "ui/desktop/screensaver_inhibitor.h"
#include "ui/player/vlc_widget.h"

#include <QFileInfo>

void MainWindow::_init_desktop()
{
    new Mpris(this);
    auto *inhibitor = new ScreenSaverInhibitor(this);
    connect(video, &VlcWidget::paused_changed, inhibitor,
            [inhibitor](bool paused) { inhibitor->set_inhibited(!paused); });
    connect(video, &VlcWidget::ended, inhibitor, [inhibitor] { inhibitor->set_inhibited(false); });
}

void MainWindow::open_handed_files(const QStringList &files)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    // The video first, so a subtitle handed over with it lands on that video.
    QStringList subtitles;
    bool video_opened = false;
    for (const QString &file : files) {
        if (study::is_subtitle_file(file))
            subtitles << file;
        else if (!video_opened) {
            open_path(file);
            video_opened = true;
        }
    }
    for (const QString &file : subtitles)
        open_path(file);
}

bool MainWindow::_open_as_subtitle(const QFileInfo &info)
{
    if (!study::is_subtitle_file(info.fileName()))
        return false;
    if (_session->video_path().isEmpty()) {
        show_status(QStringLiteral("请先打开一个视频"), 5000);
        return true;
    }
    _load_subtitle(info.absoluteFilePath());
    return true;
}
