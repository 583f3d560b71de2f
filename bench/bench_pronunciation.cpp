// Calibration and latency of the offline pronunciation engines on speechocean762 recordings
// with expert scores. Usage: bench_pronunciation [DATA_DIR] [MAX_CLIPS]
// Speakers are split in two by the parity of their id: the even half is used to tune the gop
// engine's maps (tools/calibrate_gop.py), the odd half is held out and is what the figures
// report. BENCH_ENGINE=gop|builtin_phoneme|local runs one engine.
#include "audio/wav.h"
#include "pronunciation/gop_scoring.h"
#include "pronunciation/local_scoring.h"
#include "pronunciation/phoneme_recognizers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double pearson(const std::vector<double> &x, const std::vector<double> &y)
{
    const size_t n = x.size();
    if (n < 3)
        return NAN;
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i)
        mx += x[i], my += y[i];
    mx /= n, my /= n;
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / std::sqrt(sxx * syy);
}

struct Figures {
    std::vector<double> score, expert, word_score, word_expert, seconds_3s;
    int failures = 0;
};

using Engine = std::function<AssessmentResult(const QString &, const QString &)>;

// BENCH_HALF=tune measures the half meant for tuning instead of the held-out one, =all both.
const QString half = qEnvironmentVariable("BENCH_HALF");
const int held_out_parity = half == QLatin1String("tune") ? 0 : 1;

bool measured(const nlohmann::json &clip)
{
    return half == QLatin1String("all")
           || std::stoi(clip["speaker"].get<std::string>()) % 2 == held_out_parity;
}

// BENCH_CSV=FILE: one row per clip (speaker parity, expert total and the engine's scores), for
// fitting a mapping on the tuning half by hand.
FILE *csv_file()
{
    static FILE *f = qEnvironmentVariableIsEmpty("BENCH_CSV")
                         ? nullptr
                         : std::fopen(qgetenv("BENCH_CSV").constData(), "w");
    return f;
}

void run(const char *name, const Engine &engine, const nlohmann::json &clips, const QString &dir, int max)
{
    Figures f;
    engine(dir + "/" + QString::fromStdString(clips[0]["file"]), "warm up"); // loads models
    int used = 0;
    for (const auto &clip : clips) {
        if (!measured(clip) || used >= max)
            continue;
        ++used;
        const QString path = dir + "/" + QString::fromStdString(clip["file"]);
        const QString text = QString::fromStdString(clip["text"]);
        QElapsedTimer timer;
        timer.start();
        AssessmentResult r;
        try {
            r = engine(path, text);
        } catch (...) {
            ++f.failures; // nothing recognised: scored 0, as the learner would see no score
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        const double duration = clip["duration_s"];
        if (duration >= 2.5 && duration <= 3.5)
            f.seconds_3s.push_back(seconds);
        f.score.push_back(r.pronunciation);
        if (csv_file())
            std::fprintf(csv_file(), "%s,%d,%g,%g,%g,%g,%g\n", name,
                         std::stoi(clip["speaker"].get<std::string>()) % 2, double(clip["scores"]["total"]),
                         r.pronunciation, r.accuracy, r.fluency, r.completeness);
        f.expert.push_back(clip["scores"]["total"]);
        const auto &words = clip["words"];
        if (r.word_details && r.word_details->size() == qsizetype(words.size()))
            for (size_t i = 0; i < words.size(); ++i) {
                f.word_score.push_back((*r.word_details)[qsizetype(i)].score);
                f.word_expert.push_back(words[i]["total"]);
            }
    }
    double mean3 = 0;
    for (double s : f.seconds_3s)
        mean3 += s / f.seconds_3s.size();
    std::printf("%-16s clips %3d  failures %2d  sentence r %.3f  words %4zu  word r %.3f  "
                "assess time for 2.5-3.5 s clips: mean %.2f s (n=%zu)\n",
                name, used, f.failures, pearson(f.score, f.expert), f.word_score.size(),
                pearson(f.word_score, f.word_expert), mean3, f.seconds_3s.size());
    std::fflush(stdout);
}

// BENCH_GOP_FEATURES=FILE: the aligner's per-phone measures for every clip of both halves, one
// tab-separated row per phone ("P") and per clip ("C"), so that fitting the maps does not
// align again. Reads audio the way the engine does.
void dump_gop_features(const nlohmann::json &clips, const QString &dir, const QString &out_path)
{
    FILE *out = std::fopen(out_path.toLocal8Bit().constData(), "w");
    if (!out)
        return;
    for (const auto &clip : clips) {
        const QString path = dir + "/" + QString::fromStdString(clip["file"]);
        const std::string id = clip["utt_id"];
        const int parity = std::stoi(clip["speaker"].get<std::string>()) % 2;
        const gop_alignment::Alignment a = gop_alignment::align(audio::read_wav_file(path).samples,
                                                                QString::fromStdString(clip["text"]));
        QStringList pauses;
        for (int p : a.pauses)
            pauses << QString::number(p);
        std::fprintf(out, "C\t%s\t%d\t%g\t%g\t%g\t%g\t%d\t%d\t%d\t%lld\t%s\n", id.c_str(), parity,
                     double(clip["scores"]["total"]), double(clip["scores"]["accuracy"]),
                     double(clip["scores"]["fluency"]), double(clip["scores"]["completeness"]),
                     a.total_frames, a.speech_first, a.speech_last, (long long)clip["words"].size(),
                     qPrintable(pauses.join(',')));
        for (const gop_alignment::AlignedPhone &p : a.phones)
            std::fprintf(out, "P\t%s\t%d\t%g\t%s\t%d\t%d\t%g\t%g\t%s\n", id.c_str(), p.word,
                         double(clip["words"][size_t(p.word)]["total"]), qPrintable(p.phone), int(p.stressed),
                         p.frames(), p.forced, p.competing, qPrintable(p.heard));
    }
    std::fclose(out);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/work/shared/data/speechocean762-train");
    const int max = argc > 2 ? std::atoi(argv[2]) : 1000;
    QFile manifest(dir + "/MANIFEST.json");
    if (!manifest.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no MANIFEST.json in %s\n", qPrintable(dir));
        return 1;
    }
    const auto clips = nlohmann::json::parse(manifest.readAll().toStdString());
    const QString only = qEnvironmentVariable("BENCH_ENGINE");
    if (!qEnvironmentVariableIsEmpty("BENCH_GOP_FEATURES")) {
        dump_gop_features(clips, dir, qEnvironmentVariable("BENCH_GOP_FEATURES"));
        return 0;
    }
    if (only.isEmpty() || only == QLatin1String("gop"))
        run("gop", gop_scoring::assess, clips, dir, max);
    if (only.isEmpty() || only == QLatin1String("builtin_phoneme"))
        run("builtin_phoneme", phoneme_recognizers::assess_builtin, clips, dir, max);
    if (only.isEmpty() || only == QLatin1String("local"))
        run("local", local_scoring::assess, clips, dir, max);
    return 0;
}
