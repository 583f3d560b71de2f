// How long a live-subtitle window takes from the moment it is asked for until its lines are
// ready: ffmpeg extraction + recognition with the configured local engine (the built-in
// recogniser when no Whisper model is installed). Translation is left out (a copy of the
// English), since it is a network round trip of its own.
//   bench_live_window VIDEO [WINDOWS]
// Prints one line per window (wall and process CPU seconds) and the real-time factor.
#include "subtitles/live_subtitle_manager.h"
#include "utils/ffmpeg_tool.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VIDEO [WINDOWS]\n", argv[0]);
        return 2;
    }
    const QString video = QString::fromLocal8Bit(argv[1]);
    const double duration = probe_duration(video).value_or(0.0);
    if (duration <= 0) {
        std::fprintf(stderr, "cannot read the duration of %s\n", argv[1]);
        return 1;
    }
    live_subtitles::Services services = live_subtitles::default_services();
    services.translate = [](const QString &english) { return english; };
    LiveSubtitleManager manager(video, duration, services);
    const int windows = argc > 2 ? std::atoi(argv[2]) : 3;
    double audio = 0, wall_total = 0;
    for (int w = 0; w < windows; ++w) {
        const auto [start, end] = manager.window_range(w);
        if (start >= end)
            break;
        QElapsedTimer clock;
        clock.start();
        const std::clock_t cpu = std::clock();
        const live_subtitles::Lines lines = manager.recognize_window(w);
        const double wall = clock.nsecsElapsed() / 1e9;
        const double cpu_s = double(std::clock() - cpu) / CLOCKS_PER_SEC;
        int spoken = 0;
        for (const auto &l : lines)
            spoken += l.english.isEmpty() ? 0 : 1;
        std::printf("window %d (%.1f s audio): %.2f s wall, %.2f s cpu, %d of %d segments with text\n", w,
                    end - start, wall, cpu_s, spoken, int(lines.size()));
        if (w > 0) { // the first window also loads the model
            audio += end - start;
            wall_total += wall;
        }
    }
    if (audio > 0)
        std::printf("real-time factor after the first window: %.3f\n", wall_total / audio);
    return 0;
}
