#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class Mpris;
class QWidget;
class ScreenSaverInhibitor;
class StudySession;
class VlcWidget;

// The window as a citizen of the desktop: files handed over by a later start of the program,
// the media remote on the session bus, and the screen kept awake while a video plays.
class DesktopController : public QObject {
    Q_OBJECT
public:
    // `open_path` opens one file the way a drop does (a video plays, a subtitle lands on the
    // playing video).
    DesktopController(QWidget *window, StudySession *session, VlcWidget *video,
                      std::function<bool(const QString &)> open_path);

    // Comes to the front, plays the video, loads subtitle files onto the playing one. Empty:
    // just the front.
    void open_handed_files(const QStringList &files);
    void quit();

    QWidget *window() const { return window_; }
    StudySession *session() const { return session_; }
    VlcWidget *video() const { return video_; }

private:
    QWidget *window_;
    StudySession *session_;
    VlcWidget *video_;
    std::function<bool(const QString &)> open_path_;
    Mpris *mpris_ = nullptr;
    ScreenSaverInhibitor *inhibitor_ = nullptr;
};
