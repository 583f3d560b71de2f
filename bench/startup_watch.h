// What bench_startup sees of a starting program, read from the X server the way a learner sees
// it: a private Xvfb, the top-level windows a process maps there, and whether one of them shows
// a video frame yet. Header-only: only bench_startup uses it.
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) clash with names in Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace startup_watch {

// An Xvfb of our own: no access control (so an unprivileged child can draw on it) and no
// windows of other runs. The server picks a free display number and reports it on a pipe.
class PrivateXvfb {
public:
    PrivateXvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const QByteArray fd = QByteArray::number(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1920x1080x24",
                     "-nolisten", "tcp", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char buf[16] = {};
        ssize_t n = -1;
        while (pid_ > 0 && (n = ::read(fds[0], buf, sizeof buf - 1)) < 0 && errno == EINTR) {
        }
        ::close(fds[0]);
        if (n > 0)
            display_ = QStringLiteral(":") + QString::fromLatin1(buf).trimmed();
    }
    ~PrivateXvfb()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXvfb(const PrivateXvfb &) = delete;
    PrivateXvfb &operator=(const PrivateXvfb &) = delete;
    QString display() const { return display_; }

private:
    pid_t pid_ = -1;
    QString display_;
};

// Windows of a run go away under our feet; a failed request just reads as "not yet".
inline int ignore_x_error(Display *, XErrorEvent *) { return 0; }

class Watcher {
public:
    explicit Watcher(const QString &display) : dpy_(XOpenDisplay(display.toLatin1().constData()))
    {
        if (!dpy_)
            return;
        XSetErrorHandler(ignore_x_error);
        root_ = DefaultRootWindow(dpy_);
        // Without a window manager every top-level window is a child of the root, so its
        // MapNotify reaches us the moment the server maps it. One program runs on this server
        // at a time, so every such window is that program's (VLC's own video window carries
        // no _NET_WM_PID to tell).
        XSelectInput(dpy_, root_, SubstructureNotifyMask);
        XSync(dpy_, False);
    }
    ~Watcher()
    {
        if (dpy_)
            XCloseDisplay(dpy_);
    }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;
    bool ok() const { return dpy_ != nullptr; }

    // Forgets what happened before a run starts.
    void drain()
    {
        XSync(dpy_, False);
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
        }
    }

    // Waits up to `ms` for the next top-level window to be mapped; returns it with its size,
    // or nothing when the time ran out.
    struct Mapped {
        Window window;
        int width, height;
    };
    std::optional<Mapped> next_map(int ms)
    {
        if (!XPending(dpy_)) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(ConnectionNumber(dpy_), &set);
            timeval tv{ms / 1000, (ms % 1000) * 1000};
            ::select(ConnectionNumber(dpy_) + 1, &set, nullptr, nullptr, &tv);
        }
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
            if (e.type != MapNotify || e.xmap.event != root_)
                continue;
            XWindowAttributes a;
            if (XGetWindowAttributes(dpy_, e.xmap.window, &a))
                return Mapped{e.xmap.window, a.width, a.height};
        }
        return std::nullopt;
    }

    // True once the window shows video: along three rows through the upper half of its left
    // three fifths (where the picture sits in both players, away from side panels and
    // controls), at least a quarter of the pixels are strongly coloured. The test video is
    // colour bars; a window without its picture is grey, black or white there.
    bool shows_video(Window w)
    {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable)
            return false;
        const int width = a.width * 3 / 5;
        int coloured = 0, seen = 0;
        for (const int percent : {15, 30, 45}) {
            XImage *row =
                XGetImage(dpy_, w, 0, a.height * percent / 100, unsigned(width), 1, AllPlanes, ZPixmap);
            if (!row)
                return false;
            for (int x = 0; x < width; ++x, ++seen)
                coloured += strongly_coloured(row, XGetPixel(row, x, 0)) ? 1 : 0;
            XDestroyImage(row);
        }
        return seen > 0 && coloured * 4 >= seen;
    }

private:
    static bool strongly_coloured(const XImage *image, unsigned long pixel)
    {
        const auto channel = [pixel](unsigned long mask) {
            int shift = 0;
            while (mask && !(mask & 1)) {
                mask >>= 1;
                ++shift;
            }
            return int((pixel >> shift) & mask);
        };
        const int r = channel(image->red_mask), g = channel(image->green_mask), b = channel(image->blue_mask);
        const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
        return hi - lo >= 100;
    }

    Display *dpy_;
    Window root_ = 0;
};

} // namespace startup_watch
