// Timing of the subtitle path a two-hour film takes: parsing an English and a Chinese
// (GB18030) SubRip file of about 1,500 cues each, aligning them both ways, merging, and the
// current-cue search over 20,000 cues. ffmpeg converting the same English file runs in the
// same session as the yardstick, so figures can be quoted as ratios.

#include "subtitles/subtitle_align.h"
#include "subtitles/subtitle_cue.h"
#include "subtitles/subtitle_encoding.h"
#include "subtitles/subtitle_parser.h"

#include "film_subtitles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iconv.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Times each run on its own and returns the middle one after sorting, so a slow first run or a
// stray interruption barely moves the figure. The callers pass odd counts, which gives one true
// middle: 21 runs take index 10, the eleventh fastest. The count must be at least 1, as an empty
// list has no middle.
double median_ms(int runs, const std::function<void()> &body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString en_path = dir.filePath(QStringLiteral("film.en.srt"));
    const QString zh_path = dir.filePath(QStringLiteral("film.zh.srt"));
    // About one Chinese cue in five is split in two, so 1,500 English cues come with roughly 1,800
    // Chinese ones.
    film_subtitles::make_pair(en_path, zh_path, 1500);

    SubtitleCues en, zh;
    QString zh_encoding;
    // The lambdas assign to outer variables, so the cues from the last run remain as input for the
    // alignment and merge timings.
    const double parse_en = median_ms(21, [&] { en = parse_subtitle(en_path, QStringLiteral("en")); });
    const double parse_zh =
        median_ms(21, [&] { zh = parse_subtitle(zh_path, QStringLiteral("zh"), &zh_encoding); });
    // Read once outside the clock: the three partial timings work on data in memory, while
    // parse_en starts from a path, so they need not add up to it.
    QFile en_file(en_path);
    en_file.open(QIODevice::ReadOnly);
    const QByteArray en_bytes = en_file.readAll();
    QString en_text;
    const double detect = median_ms(21, [&] { detect_subtitle_encoding(en_bytes); });
    const double decode = median_ms(21, [&] { en_text = decode_bytes(en_bytes, QStringLiteral("UTF-8")); });
    // Needs en_text from the decoding step above; run earlier, it would time an empty text.
    const double srt_only = median_ms(21, [&] { parse_srt_text(en_text); });
    SubtitleCues aligned;
    const double align_best = median_ms(51, [&] { aligned = align_subtitles(en, zh, false); });
    // Overwrites the best-partner result, so the aligned count printed below belongs to the joined
    // mode.
    const double align_concat = median_ms(51, [&] { aligned = align_subtitles(en, zh, true); });
    SubtitleCues merged;
    const double merge = median_ms(51, [&] { merged = merge_sentence_fragments(zh); });

    // 20,000 cues, 100,000 look-ups at random times.
    SubtitleCues big;
    // Cues last 2.0 s and start every 2.5 s, leaving gaps of 0.5 s: cue 3 covers 7.5 to 9.5. About
    // four probes in five therefore land in a cue.
    double t = 0;
    for (int i = 0; i < 20000; ++i) {
        big.append(SubtitleCue{i, t, t + 2.0, QStringLiteral("line %1").arg(i), QString()});
        t += 2.5;
    }
    // Drawn before the clock starts and from a fixed seed, so the look-ups are the same in each
    // run and random number generation isn't timed.
    std::vector<double> probes;
    QRandomGenerator rng(1);
    for (int i = 0; i < 100000; ++i)
        probes.push_back(rng.bounded(t + 10));
    // Adds up over all runs of both searches and is printed, which keeps the compiler from
    // dropping the loops as unused work.
    long long hits = 0;
    const double find_ms = median_ms(11, [&] {
        for (const double p : probes)
            hits += find_current_position(big, p) >= 0;
    });
    // The scan it replaces, over a tenth of the probes.
    const double scan_ms = median_ms(5, [&] {
        for (size_t i = 0; i < probes.size(); i += 10) {
            // A probe in a gap or past the last cue walks all 20,000 entries before giving up.
            for (const SubtitleCue &c : big) {
                if (c.start <= probes[i] && probes[i] < c.end) {
                    ++hits;
                    break;
                }
            }
        }
    });

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    // Stays negative when ffmpeg is absent, which the report tests before printing any ratio.
    double ffmpeg_ms = -1;
    if (!ffmpeg.isEmpty()) {
        ffmpeg_ms = median_ms(7, [&] {
            QProcess p;
            // The converted text goes to a pipe, so the figure includes process start and passing
            // the output back.
            p.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                             QStringLiteral("-i"), en_path, QStringLiteral("-f"), QStringLiteral("srt"),
                             QStringLiteral("-")});
            p.waitForFinished(60000);
            p.readAllStandardOutput();
        });
    }

    std::printf("cues: en %lld, zh %lld (%s), aligned %lld, merged %lld, look-up hits %lld\n",
                (long long)en.size(), (long long)zh.size(), qPrintable(zh_encoding),
                (long long)aligned.size(), (long long)merged.size(), hits);
    std::printf("parse_subtitle en (UTF-8, 1500 cues)      %8.3f ms\n", parse_en);
    std::printf("  of which encoding detection            %8.3f ms\n", detect);
    std::printf("  of which decoding                      %8.3f ms\n", decode);
    std::printf("  of which SubRip reading and cleaning   %8.3f ms\n", srt_only);
    std::printf("parse_subtitle zh (GB18030)              %8.3f ms\n", parse_zh);
    std::printf("align_subtitles best partner             %8.3f ms\n", align_best);
    std::printf("align_subtitles joined                   %8.3f ms\n", align_concat);
    std::printf("merge_sentence_fragments (zh)            %8.3f ms\n", merge);
    // Milliseconds per run become nanoseconds per look-up: 5 ms over 100,000 probes is 50 ns. The
    // scan below divides by 10,000, as it takes every tenth probe.
    std::printf("find_current, 20000 cues, per call       %8.1f ns\n", find_ms * 1e6 / double(probes.size()));
    std::printf("  full scan of the list, per call        %8.1f ns\n",
                scan_ms * 1e6 / double(probes.size() / 10));
    if (ffmpeg_ms >= 0) {
        std::printf("ffmpeg -i film.en.srt -f srt -           %8.3f ms\n", ffmpeg_ms);
        std::printf("ratio ffmpeg / parse_subtitle en         %8.1f x\n", ffmpeg_ms / parse_en);
        std::printf("ratio ffmpeg / (parse both + align)      %8.1f x\n",
                    ffmpeg_ms / (parse_en + parse_zh + align_best));
    } else {
        std::printf("ffmpeg not found: no yardstick\n");
    }
    return 0;
}
