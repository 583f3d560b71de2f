// Start-up time as a learner sees it: from starting the program, which restores the video of
// the last session, to the main window being shown, and to the first video frame of that
// restored video (the video output reported ready), read from the
// millisecond stamps in runtime.log. Peer in the same run: a bare Qt window process
// (bench_peer_window). Needs an X display: run under xvfb-run.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

std::optional<qint64> stamp_of(const QString &log, const QString &marker)
{
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if (!line.contains(marker))
            continue;
        const QDateTime t = QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        if (t.isValid())
            return t.toMSecsSinceEpoch();
    }
    return std::nullopt;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    const QString program = bin + QStringLiteral("/../src/corvane");
    const int runs = 7;

    QTemporaryDir media;
    const QString video = media.path() + QStringLiteral("/clip.mp4");
    QProcess::execute(QStringLiteral("ffmpeg"),
                      {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25",
                       "-f", "lavfi", "-i", "sine", "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                       "-shortest", video});

    std::vector<double> to_window, to_frame, peer;
    for (int i = 0; i < runs; ++i) {
        QTemporaryDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        // BENCH_VLC_OPTIONS adds player options for a comparison run (e.g. --no-plugins-cache,
        // how the program started before it used libVLC's plugin cache).
        env.insert(QStringLiteral("CORVANE_VLC_OPTIONS"),
                   (QStringLiteral("--aout=dummy ") + qEnvironmentVariable("BENCH_VLC_OPTIONS")).trimmed());
        p.setProcessEnvironment(env);
        // The last session watched this video up to 0:03.
        QDir().mkpath(home.path() + QStringLiteral("/CorvaneDesktop"));
        QFile settings(home.path() + QStringLiteral("/CorvaneDesktop/settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(QStringLiteral("{\"_word_auto_default_migrated\": true, \"last_video_path\": \"%1\", "
                                      "\"last_video_position\": 3.0}").arg(video).toUtf8());
        settings.close();
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        p.start(program, {});
        const QString log_path = home.path() + QStringLiteral("/CorvaneDesktop/logs/runtime.log");
        std::optional<qint64> shown, frame;
        for (int waited = 0; waited < 20000 && !frame; waited += 10) {
            QThread::msleep(10);
            QFile f(log_path);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QString log = QString::fromUtf8(f.readAll());
            shown = stamp_of(log, QStringLiteral("主窗口已显示"));
            frame = stamp_of(log, QStringLiteral("视频画面已就绪"));
        }
        p.terminate();
        p.waitForFinished(10000);
        if (shown)
            to_window.push_back(double(*shown - start));
        if (frame)
            to_frame.push_back(double(*frame - start));

        QProcess peer_process;
        const qint64 peer_start = QDateTime::currentMSecsSinceEpoch();
        peer_process.start(bin + QStringLiteral("/bench_peer_window"), {});
        peer_process.waitForFinished(20000);
        const qint64 peer_shown = peer_process.readAllStandardOutput().trimmed().toLongLong();
        if (peer_shown > 0)
            peer.push_back(double(peer_shown - peer_start));
    }
    std::printf("runs: %d (window %zu, frame %zu)\n", runs, to_window.size(), to_frame.size());
    std::printf("start -> main window shown:   median %.0f ms\n", median(to_window));
    std::printf("start -> first video frame:   median %.0f ms\n", median(to_frame));
    std::printf("peer: bare Qt window shown:   median %.0f ms\n", median(peer));
    if (median(peer) > 0)
        std::printf("ratio main window / bare window: %.2fx\n", median(to_window) / median(peer));
    return 0;
}
