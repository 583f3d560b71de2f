// A subtitle conversion as a script sees it: the whole `corvane-cli subs parse` process on a
// 20,000-cue SubRip file (JSON to /dev/null), against ffmpeg converting the same file, run
// in turns so both see the same machine. Wall time and processor time (user + system, from
// wait4) per run; medians and the range of the middle half. Also in the same run:
// `corvane-cli --version` (process start alone) and `corvane-cli-full --version` (the start
// of a program linking every service library, as corvane-cli did before), and any further
// programs named on the command line run as `PROGRAM subs parse FILE` (an older build, say).
//
// Usage: bench_subtitle_process [OTHER_CLI...]

#include "film_subtitles.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Sample {
    double wall_ms = 0;
    double cpu_ms = 0;
};

struct Contender {
    std::string name;
    std::vector<std::string> argv;
    std::vector<Sample> samples;
};

double ms_of(const timeval &t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

// One run with both output streams on /dev/null; exits the benchmark if the run fails.
Sample run_once(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(t1 - t0).count(),
            ms_of(usage.ru_utime) + ms_of(usage.ru_stime)};
}

struct Spread {
    double median, low, high; // low/high: first and third quartile
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() / 4], v[v.size() * 3 / 4]};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/");
    const std::string cli = (bin + QStringLiteral("corvane-cli")).toStdString();
    const std::string full = (bin + QStringLiteral("corvane-cli-full")).toStdString();
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found: no yardstick\n");
        return 1;
    }
    QTemporaryDir dir;
    const std::string srt = dir.filePath(QStringLiteral("big.srt")).toStdString();
    film_subtitles::make_pair(QString::fromStdString(srt), dir.filePath(QStringLiteral("big.zh.srt")), 20000);
    // The program's own home folder stays untouched.
    qputenv("HOME", QFile::encodeName(dir.path()));

    std::vector<Contender> runs = {
        {"corvane-cli subs parse", {cli, "subs", "parse", srt}, {}},
        {"ffmpeg -i big.srt -f srt /dev/null",
         {ffmpeg.toStdString(), "-nostdin", "-v", "error", "-i", srt, "-f", "srt", "-y", "/dev/null"},
         {}},
        {"corvane-cli --version", {cli, "--version"}, {}},
        {"corvane-cli-full --version", {full, "--version"}, {}},
    };
    for (int i = 1; i < argc; ++i)
        runs.push_back({std::string(argv[i]) + " subs parse", {argv[i], "subs", "parse", srt}, {}});

    const int rounds = 21;
    for (int r = 0; r < rounds; ++r) {
        for (Contender &c : runs)
            c.samples.push_back(run_once(c.argv));
    }
    std::printf("20,000 cues, %d rounds in turns; median [middle half]\n", rounds);
    std::vector<Spread> wall, cpu;
    for (const Contender &c : runs) {
        std::vector<double> w, p;
        for (const Sample &s : c.samples) {
            w.push_back(s.wall_ms);
            p.push_back(s.cpu_ms);
        }
        wall.push_back(spread(w));
        cpu.push_back(spread(p));
        std::printf("%-40s wall %7.1f ms [%6.1f..%6.1f]   cpu %7.1f ms [%6.1f..%6.1f]\n", c.name.c_str(),
                    wall.back().median, wall.back().low, wall.back().high, cpu.back().median, cpu.back().low,
                    cpu.back().high);
    }
    std::printf("ratio corvane-cli / ffmpeg: wall %.2fx, cpu %.2fx\n", wall[0].median / wall[1].median,
                cpu[0].median / cpu[1].median);
    for (size_t i = 4; i < runs.size(); ++i)
        std::printf("ratio %s / ffmpeg: wall %.2fx, cpu %.2fx\n", runs[i].name.c_str(),
                    wall[i].median / wall[1].median, cpu[i].median / cpu[1].median);
    return 0;
}
