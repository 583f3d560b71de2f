// Start-up as a learner sees it, against VLC's own player on the same video, interleaved in one
// run (the order alternates from round to round), each start with a fresh empty HOME.
//
// Both sides are watched the same way, from the X server of a private Xvfb, not from their logs:
//  - window shown: the server maps a top-level window of at least 320x240 (one program runs on
//    the server at a time; a smaller window, our splash, is counted apart);
//  - first frame: that window shows the picture, i.e. three rows through it turn to the test
//    video's colour bars (polled every 4 ms with XGetImage; the screen, not a log line, so a
//    frame decoded but not yet drawn does not count).
// Times run from just before the process is started to the moment the bench sees the event;
// beside them, the processor time the process had used by then (all its threads).
//
// Contenders: `corvane VIDEO` and `vlc --intf qt VIDEO` (VLC's Qt interface, first-run dialogs
// off with --no-qt-privacy-ask). Without Debian's vlc-plugin-qt VLC has no
// Qt interface and the bench falls back to `--intf dummy`: VLC's own video window, which is
// mapped only once its video output opens. BENCH_VLC_INTF picks one. Both players get
// --aout=dummy (no sound device here), software decoding and no title over the picture, what
// ours always uses. A bare Qt window (bench_peer_window) shows what Qt alone costs.
// Neither side has a session bus. Both read libVLC's plugin cache from the system plugin folder
// (plugins.dat, kept by Debian's libvlc-bin trigger); VLC's per-user files (vlcrc, the Qt
// interface's settings, the media library) and ours (~/CorvaneDesktop) start absent every run.
// VLC refuses to run as root, so when the bench is root every contender runs as nobody.
//
// BENCH_RUNS sets the rounds (default 15); BENCH_VLC_OPTIONS adds player options to ours only
// (e.g. --no-plugins-cache, how it started before it used the plugin cache); BENCH_OTHER_PROGRAM
// names a third program measured in the same rounds the same way as ours (an older build of
// ours, or a wrapper around VLC), given the video as its only argument.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <grp.h>
#include <optional>
#include <unistd.h>
#include <vector>

#include "startup_watch.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr int kPatienceMs = 20000;

struct Contender {
    const char *name;
    QString program;
    QStringList arguments;
    QProcessEnvironment extra;
    bool wants_frame;
};

struct Sample {
    std::optional<double> splash, window, frame, window_cpu, frame_cpu;
};

struct Series {
    std::vector<double> splash, window, frame, window_cpu, frame_cpu;
    void add(const Sample &s)
    {
        const auto put = [](std::vector<double> &v, const std::optional<double> &x) {
            if (x)
                v.push_back(*x);
        };
        put(splash, s.splash);
        put(window, s.window);
        put(frame, s.frame);
        put(window_cpu, s.window_cpu);
        put(frame_cpu, s.frame_cpu);
    }
};

// Processor time of every live thread of a process so far, in ms: steadier than the wall
// clock while other work shares the machine. (Threads that already ended are not counted.)
double cpu_ms(qint64 pid)
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (f.open(QIODevice::ReadOnly))
            ns += f.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QString vlc_interface()
{
    const QString asked = qEnvironmentVariable("BENCH_VLC_INTF");
    if (!asked.isEmpty())
        return asked;
    return QFileInfo::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/vlc/plugins/gui/libqt_plugin.so"))
               ? QStringLiteral("qt")
               : QStringLiteral("dummy");
}

void start_as_learner(QProcess &p, const QString &home, const QString &display, const Contender &who)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *gone : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XAUTHORITY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(gone));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(who.extra);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(home);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    if (::geteuid() == 0) {
        [[maybe_unused]] const int owned = ::chown(QFile::encodeName(home).constData(), kNobody, kNobody);
        p.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(126);
        });
    }
    p.start(who.program, who.arguments);
}

Sample measure(startup_watch::Watcher &x, const QString &display, const Contender &who)
{
    QTemporaryDir home;
    QProcess p;
    Sample s;
    x.drain();
    QElapsedTimer clock;
    clock.start();
    start_as_learner(p, home.path(), display, who);
    std::optional<Window> window;
    while (clock.elapsed() < kPatienceMs && p.state() != QProcess::NotRunning) {
        if (!window) {
            const auto mapped = x.next_map(4);
            if (!mapped)
                continue;
            const double at = double(clock.nsecsElapsed()) / 1e6;
            if (mapped->width < 320 || mapped->height < 240) {
                if (!s.splash)
                    s.splash = at;
                continue;
            }
            s.window = at;
            s.window_cpu = cpu_ms(p.processId());
            window = mapped->window;
            if (!who.wants_frame)
                break;
        }
        if (x.shows_video(*window)) {
            s.frame = double(clock.nsecsElapsed()) / 1e6;
            s.frame_cpu = cpu_ms(p.processId());
            break;
        }
        ::usleep(4000);
    }
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
    }
    return s;
}

void report(const char *what, const Series &ours, const Series &vlc, std::vector<double> Series::*field)
{
    const double a = median(ours.*field), b = median(vlc.*field);
    std::printf("%-28s ours median %6.0f ms (%2zu)   vlc median %6.0f ms (%2zu)   ratio %.2fx\n", what, a,
                (ours.*field).size(), b, (vlc.*field).size(), b > 0 ? a / b : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    const int runs =
        qEnvironmentVariableIsSet("BENCH_RUNS") ? qEnvironmentVariableIntValue("BENCH_RUNS") : 15;

    startup_watch::PrivateXvfb xvfb;
    startup_watch::Watcher x(xvfb.display());
    if (!x.ok()) {
        std::fprintf(stderr, "no private Xvfb (is the xvfb package installed?)\n");
        return 1;
    }

    QTemporaryDir media;
    QFile::setPermissions(media.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                            | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                            | QFileDevice::ExeOther);
    const QString video = media.path() + QStringLiteral("/clip.mp4");
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {"-hide_banner", "-loglevel", "error", "-y",
                       "-f",           "lavfi",     "-i",    "testsrc2=size=1280x720:rate=25",
                       "-f",           "lavfi",     "-i",    "sine",
                       "-t",           "10",        "-c:v",  "libx264",
                       "-pix_fmt",     "yuv420p",   "-c:a",  "aac",
                       "-shortest",    video});

    QProcessEnvironment ours_env;
    ours_env.insert(QStringLiteral("CORVANE_VLC_OPTIONS"),
                    (QStringLiteral("--aout=dummy ") + qEnvironmentVariable("BENCH_VLC_OPTIONS")).trimmed());
    const Contender ours{"corvane", bin + QStringLiteral("/../src/corvane"), {video}, ours_env, true};
    const QString intf = vlc_interface();
    QStringList vlc_args = {QStringLiteral("--intf"), intf, QStringLiteral("--aout=dummy"),
                            QStringLiteral("--avcodec-hw=none"), QStringLiteral("--no-video-title-show")};
    if (intf == QLatin1String("qt"))
        vlc_args << QStringLiteral("--no-qt-privacy-ask");
    const Contender vlc{"vlc", QStringLiteral("vlc"), vlc_args << video, {}, true};
    const Contender bare{"bare Qt window", bin + QStringLiteral("/bench_peer_window"), {}, {}, false};

    // BENCH_OTHER_PROGRAM: a third program in the same rounds (see the top of this file).
    const QString before_program = qEnvironmentVariable("BENCH_OTHER_PROGRAM");
    Contender before = ours;
    before.program = before_program;

    Series ours_series, vlc_series, bare_series, before_series;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            ours_series.add(measure(x, xvfb.display(), ours));
            vlc_series.add(measure(x, xvfb.display(), vlc));
        } else {
            vlc_series.add(measure(x, xvfb.display(), vlc));
            ours_series.add(measure(x, xvfb.display(), ours));
        }
        bare_series.add(measure(x, xvfb.display(), bare));
        if (!before_program.isEmpty())
            before_series.add(measure(x, xvfb.display(), before));
    }
    std::printf("rounds: %d, VLC interface: %s\n", runs, intf.toLatin1().constData());
    report("start -> main window mapped", ours_series, vlc_series, &Series::window);
    report("start -> first frame shown", ours_series, vlc_series, &Series::frame);
    report("processor time to window", ours_series, vlc_series, &Series::window_cpu);
    report("processor time to frame", ours_series, vlc_series, &Series::frame_cpu);
    std::printf("ours: splash mapped in %zu of %d runs, median %.0f ms\n", ours_series.splash.size(), runs,
                median(ours_series.splash));
    std::printf("bare Qt window mapped: median %.0f ms (%zu)\n", median(bare_series.window),
                bare_series.window.size());
    if (!before_program.isEmpty()) {
        report("other program: window", before_series, vlc_series, &Series::window);
        report("other program: first frame", before_series, vlc_series, &Series::frame);
        report("other program: cpu to frame", before_series, vlc_series, &Series::frame_cpu);
        std::printf("other program: splash mapped in %zu of %d runs, median %.0f ms\n",
                    before_series.splash.size(), runs, median(before_series.splash));
    }
    return 0;
}
