// The offline dictionary on a subtitle file's words: the one-time build of the index, the
// median and 95th-percentile time of a look-up over 10,000 subtitle words once it is built
// (goal: 1 ms), and coverage: the share of the file's distinct words that get a Chinese
// meaning and an English definition. The index is built in a temporary folder.
//
//   bench_offline_dict SUBTITLE_FILE

#include "learning/dictionary/dict_offline.h"
#include "subtitles/subtitle_parser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int LOOKUPS = 10000;

// The English words of every cue, in order, as a learner would hover them.
QStringList subtitle_words(const QString &path)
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_offline_dict SUBTITLE_FILE\n");
        return 2;
    }
    const QStringList words = subtitle_words(QString::fromLocal8Bit(argv[1]));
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
    return 0;
}
