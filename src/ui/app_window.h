#pragma once

#include <QStringList>

#include <memory>

class QMainWindow;

// The program's window as start-up sees it: something to show, to hand files to, and to watch
// for closing. Start-up needs nothing more, so it does not see how the window is built.
class AppWindow {
public:
    virtual ~AppWindow() = default;
    virtual QMainWindow *widget() = 0;
    // Files a later start of the program handed over: comes to the front, plays the video,
    // loads subtitle files onto the playing one. Empty: just the front.
    virtual void open_handed_files(const QStringList &files) = 0;
};

// With `open_file` (a video named on the command line) the window plays that file and restores
// nothing of the last session.
std::unique_ptr<AppWindow> make_app_window(const QString &open_file);
