// Accuracy and speed of the built-in recogniser. Word error rate on real accented read speech
// (the speechocean762 train calibration set: non-native speakers, per score band), against
// PocketSphinx's own command-line decoder with the same model and its default settings, run
// on the same clips as the yardstick; word error rate on synthesised sentences (flite); and
// the real-time factor (decode time ÷ audio length, wall clock and CPU).
//
//   bench_recognition [--data DIR] [--every N] [--no-peer] [--no-synth]
//
// --every N takes every Nth clip (quick tuning runs). CORVANE_SPHINX_OPTIONS adds decoder
// settings ("-lw 8 -beam 1e-60") to try them without rebuilding.

#include "audio/wav.h"
#include "recognition/audio_samples.h"
#include "recognition/recognition_builtin.h"
#include "recognition/word_error_rate.h"
#include "utils/app_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

using Clock = std::chrono::steady_clock;
using word_error_rate::Count;

const char *const SYNTH_SENTENCES[] = {
    "The quick brown fox jumps over the lazy dog.",
    "I would like a cup of coffee please.",
    "Where is the nearest train station?",
    "She sells sea shells by the sea shore.",
    "We are going to the park this afternoon.",
    "Can you tell me what time it is?",
    "The weather is very nice today.",
    "He reads a book before going to bed every night.",
    "Please open the window, it is too hot in here.",
    "My brother works in a hospital in the city.",
    "Learning a new language takes time and practice.",
    "They bought a new car last week.",
    "Do you know how to get to the airport?",
    "The children are playing football in the garden.",
    "It was the best day of my life.",
    "Turn left at the next corner and walk straight on.",
    "Our teacher gave us a lot of homework.",
    "I have never been to London before.",
    "The movie starts at eight o'clock tonight.",
    "Could you speak a little more slowly?",
};

struct Tally {
    Count ours, peer;
    double audio_seconds = 0, wall_seconds = 0, cpu_seconds = 0;
};

double cpu_now() { return double(std::clock()) / CLOCKS_PER_SEC; }

QString peer_transcript(const QString &wav)
{
    QProcess p;
    p.start(QStringLiteral("pocketsphinx_continuous"),
            {QStringLiteral("-infile"), wav, QStringLiteral("-logfn"), QStringLiteral("/dev/null")});
    if (!p.waitForFinished(-1))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

QString ours(const QString &wav, Tally &t)
{
    const audio::Audio audio = audio::read_wav_file(wav);
    const double cpu0 = cpu_now();
    const auto t0 = Clock::now();
    const QString text = builtin_recognizer::transcribe_array(audio.samples, audio.sample_rate).text;
    t.wall_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    t.cpu_seconds += cpu_now() - cpu0;
    t.audio_seconds += double(audio.samples.size()) / audio.sample_rate;
    return text;
}

void add(Tally &t, const QString &reference, const QString &wav, bool with_peer)
{
    t.ours += word_error_rate::count(reference, ours(wav, t));
    if (with_peer)
        t.peer += word_error_rate::count(reference, peer_transcript(wav));
}

void print_row(const char *name, const Tally &t, bool with_peer)
{
    std::printf("%-10s %5d words  ours WER %5.1f %%", name, t.ours.reference_words, 100 * t.ours.rate());
    if (with_peer)
        std::printf("  default decoder WER %5.1f %%", 100 * t.peer.rate());
    std::printf("  RTF wall %.3f cpu %.3f\n", t.wall_seconds / t.audio_seconds,
                t.cpu_seconds / t.audio_seconds);
}

void real_set(const QString &dir, int every, bool with_peer)
{
    QFile manifest(dir + QStringLiteral("/MANIFEST.json"));
    if (!manifest.open(QIODevice::ReadOnly)) {
        std::printf("no real set at %s\n", qPrintable(dir));
        return;
    }
    const auto clips = nlohmann::json::parse(manifest.readAll().toStdString());
    std::map<std::string, Tally> bands;
    Tally all;
    for (size_t i = 0; i < clips.size(); i += size_t(every)) {
        const auto &clip = clips[i];
        const QString wav = dir + QLatin1Char('/') + QString::fromStdString(clip["file"].get<std::string>());
        const QString reference = QString::fromStdString(clip["text"].get<std::string>());
        Tally one;
        add(one, reference, wav, with_peer);
        for (Tally *t : {&bands[clip["score_band"].get<std::string>()], &all}) {
            t->ours += one.ours;
            t->peer += one.peer;
            t->audio_seconds += one.audio_seconds;
            t->wall_seconds += one.wall_seconds;
            t->cpu_seconds += one.cpu_seconds;
        }
    }
    std::printf("real accented speech, score bands (every %d. clip, %.0f s of audio):\n", every,
                all.audio_seconds);
    for (const auto &[band, t] : bands)
        print_row(band.c_str(), t, with_peer);
    print_row("all", all, with_peer);
}

void synthesised_set(bool with_peer)
{
    QTemporaryDir dir;
    Tally t;
    int n = 0;
    for (const char *sentence : SYNTH_SENTENCES) {
        const QString wav = dir.filePath(QStringLiteral("s%1.wav").arg(n++));
        QProcess::execute(QStringLiteral("flite"),
                          {QStringLiteral("-voice"), QStringLiteral("slt"), QStringLiteral("-t"),
                           QString::fromUtf8(sentence), QStringLiteral("-o"), wav});
        add(t, QString::fromUtf8(sentence), wav, with_peer);
    }
    std::printf("synthesised (flite slt, %zu sentences):\n", std::size(SYNTH_SENTENCES));
    print_row("all", t, with_peer);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // rows appear as each set finishes
    QString data = QStringLiteral("/work/shared/data/speechocean762-train");
    int every = 1;
    bool with_peer = true, synth = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--data") && i + 1 < args.size())
            data = args[++i];
        else if (args[i] == QLatin1String("--every") && i + 1 < args.size())
            every = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-peer"))
            with_peer = false;
        else if (args[i] == QLatin1String("--no-synth"))
            synth = false;
    }
    try {
        if (!qEnvironmentVariableIsEmpty("CORVANE_SPHINX_OPTIONS"))
            std::printf("extra decoder settings: %s\n",
                        qPrintable(qEnvironmentVariable("CORVANE_SPHINX_OPTIONS")));
        if (synth)
            synthesised_set(with_peer);
        real_set(data, every, with_peer);
    } catch (const AppError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
