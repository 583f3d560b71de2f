#pragma once

#include <QObject>

#include <functional>

class PlaybackController;
class PlaylistPanel;
class QAction;
class QPushButton;
class QSplitter;
class QWidget;
class StudySession;
class VlcWidget;

// The playlist beside the video: opening a folder, showing and hiding the panel, going on to
// the next video when one ends, and the list kept for the next session.
class PlaylistController : public QObject {
    Q_OBJECT
public:
    // `panel` sits first in `splitter`, hidden until it has something to show; `toggle` is the ☰
    // button of the control bar.
    PlaylistController(QWidget *window, StudySession *session, VlcWidget *video, PlaybackController *playback,
                       PlaylistPanel *panel, QSplitter *splitter, QPushButton *toggle,
                       std::function<void(const QString &, int)> status);

    // "打开文件夹" (Ctrl+F).
    QAction *open_folder_action() const { return open_folder_; }
    PlaylistPanel *panel() const { return panel_; }

    void open_folder();
    // Lists the folder's videos and plays the first; an unreadable or empty folder leaves the
    // list as it was.
    void open_folder_path(const QString &folder);
    void toggle();
    void show_panel();
    void restore();

private:
    void select(const QString &path);
    void on_video_ended();
    void save_state();

    QWidget *window_;
    StudySession *session_;
    PlaybackController *playback_;
    PlaylistPanel *panel_;
    QSplitter *splitter_;
    std::function<void(const QString &, int)> status_;
    QAction *open_folder_ = nullptr;
};
