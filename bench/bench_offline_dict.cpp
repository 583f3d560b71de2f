// The offline dictionary on a subtitle file's words: the one-time build of the index, the
// median and 95th-percentile time of a look-up over 10,000 subtitle words once it is built
// (goal: 1 ms), and coverage: the share of the file's distinct words that get a Chinese
// meaning and an English definition. Then `subs words` on the file and on a film-size file
// drawn from the spoken-English counts (goal: 200 ms once the index exists). The index is
// built in a temporary folder.
//
//   bench_offline_dict SUBTITLE_FILE

#include "learning/dictionary/dict_offline.h"
#include "learning/dictionary/subtitle_words.h"
#include "subtitles/subtitle_parser.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int LOOKUPS = 10000;

// The English words of every cue, in order, as a learner would hover them.
QStringList words_of_file(const QString &path)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>|\\{[^}]*\\}"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]+(?:['\u2019][A-Za-z]+)*"));
    QStringList words;
    for (const SubtitleCue &cue : parse_subtitle(path)) {
        QString text = cue.text;
        text.remove(tags);
        auto it = word.globalMatch(text);
        while (it.hasNext())
            words << it.next().captured(0);
    }
    return words;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// A two-hour film's worth of lines (1,500 cues, about 10,000 words) drawn with a fixed seed
// from the subtitle counts, so the mix of everyday and rare words is a film's.
QString film_size_file(const QString &dir)
{
    QFile list(offline_index::default_sources().subtlex_dir + QStringLiteral("/index.json"));
    if (!list.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = list.readAll();
    const auto doc = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (!doc.is_array())
        return {};
    QStringList words;
    std::vector<double> cumulative;
    double total = 0;
    for (const auto &item : doc) {
        total += item.value("count", 0.0);
        words << QString::fromStdString(item.value("word", std::string()));
        cumulative.push_back(total);
    }
    QRandomGenerator rng(7);
    QString srt;
    for (int cue = 0; cue < 1500; ++cue) {
        QStringList line;
        for (int i = 0; i < 7; ++i) {
            const auto at =
                std::lower_bound(cumulative.begin(), cumulative.end(), rng.generateDouble() * total);
            line << words[int(at - cumulative.begin())];
        }
        srt += QStringLiteral("%1\n00:%2:%3,000 --> 00:%2:%4,000\n%5.\n\n")
                   .arg(cue + 1)
                   .arg(cue / 30 % 60, 2, 10, QLatin1Char('0'))
                   .arg(cue % 30 * 2, 2, 10, QLatin1Char('0'))
                   .arg(cue % 30 * 2 + 1, 2, 10, QLatin1Char('0'))
                   .arg(line.join(QLatin1Char(' ')));
    }
    const QString path = dir + QStringLiteral("/film.srt");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(srt.toUtf8());
    return path;
}

// Median of five runs of what `subs words` does: read the file, open the index, list the words.
void time_subs_words(const QString &path)
{
    std::vector<double> times, cpu;
    subtitle_words::Report report;
    for (int run = 0; run < 5; ++run) {
        const std::clock_t c0 = std::clock();
        const auto t0 = Clock::now();
        const SubtitleCues cues = parse_subtitle(path, QStringLiteral("en"));
        dict_offline::Reader reader;
        report = subtitle_words::analyse(cues, subtitle_words::DEFAULT_LEVEL, reader);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        cpu.push_back(1000.0 * double(std::clock() - c0) / CLOCKS_PER_SEC);
    }
    // CPU time too: on a shared machine the wall time mostly says how busy the others are.
    std::printf("subs words %s: %d tokens, %lld listed, coverage %.3f: median %.1f ms (CPU %.1f ms)\n",
                qPrintable(QFileInfo(path).fileName()), report.tokens, qlonglong(report.words.size()),
                report.coverage, percentile(times, 0.5), percentile(cpu, 0.5));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_offline_dict SUBTITLE_FILE\n");
        return 2;
    }
    const QStringList words = words_of_file(QString::fromLocal8Bit(argv[1]));
    if (words.isEmpty()) {
        std::fprintf(stderr, "no English words in %s\n", argv[1]);
        return 1;
    }
    QTemporaryDir dir;
    dict_offline::set_location(offline_index::default_sources(),
                               dir.filePath(QStringLiteral("offline.sqlite")));

    QElapsedTimer build;
    build.start();
    dict_offline::find(QStringLiteral("warm"));
    std::printf("index build: %.1f s\n", double(build.elapsed()) / 1000.0);

    std::vector<double> times;
    times.reserve(LOOKUPS);
    for (int i = 0; i < LOOKUPS; ++i) {
        const auto t0 = Clock::now();
        dict_offline::find(words[i % words.size()]);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::printf("look-up over %d subtitle words: median %.3f ms, p95 %.3f ms\n", LOOKUPS,
                percentile(times, 0.5), percentile(times, 0.95));

    QSet<QString> distinct;
    for (const QString &w : words)
        distinct.insert(w.toLower());
    int both = 0, chinese = 0, english = 0;
    QStringList no_chinese, no_english;
    for (const QString &w : distinct) {
        const auto e = dict_offline::find(w);
        const bool zh = e && !e->value("translation").isEmpty();
        const bool en = e && !e->value("definition_en").isEmpty();
        both += zh && en;
        chinese += zh;
        english += en;
        if (!zh)
            no_chinese << w;
        if (!en)
            no_english << w;
    }
    no_chinese.sort();
    no_english.sort();
    const double n = double(distinct.size());
    std::printf(
        "coverage of %lld distinct words: Chinese and English %.1f%%, Chinese %.1f%%, English %.1f%%\n",
        qlonglong(distinct.size()), 100.0 * both / n, 100.0 * chinese / n, 100.0 * english / n);
    std::printf("without Chinese: %s\nwithout English: %s\n", qPrintable(no_chinese.join(QLatin1Char(' '))),
                qPrintable(no_english.join(QLatin1Char(' '))));

    time_subs_words(QString::fromLocal8Bit(argv[1]));
    const QString film = film_size_file(dir.path());
    if (!film.isEmpty())
        time_subs_words(film);
    return 0;
}
