/*
 * Generates a matching pair of subtitle files for the benchmarks to read. make_pair moves a clock
 * forward cue by cue and builds both texts in memory as UTF-8, with stamp formatting the times.
 * Only the finished Chinese text is converted, just before writing. The random seed is fixed, so
 * the same cue count gives the same files on each run.
 */
#pragma once

// A two-hour film's subtitles as the subtitle benchmarks read them: an English SubRip file
// (plain ASCII, every line in <i>) and a Chinese one in GB18030 cut a little differently.

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <iconv.h>

namespace film_subtitles {

inline QString stamp(double t)
{
    // Rounds to whole milliseconds before splitting, so carries reach the larger fields: 59.9996 s
    // becomes 60000 ms and prints as 00:01:00,000. Hours don't wrap at 24.
    const long long ms = (long long)(t * 1000 + 0.5);
    return QString::asprintf("%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                             ms % 1000);
}

inline QByteArray to_gb18030(const QByteArray &utf8)
{
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    // Twice the input is enough for valid UTF-8: two-byte characters grow to four bytes at worst.
    // iconv moves o forward, and its final position gives the real length.
    QByteArray out(utf8.size() * 2, '\0');
    char *in = const_cast<char *>(utf8.constData());
    size_t in_left = size_t(utf8.size());
    char *o = out.data();
    size_t out_left = size_t(out.size());
    iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    out.resize(o - out.data());
    return out;
}

// Ends the process on failure, so no benchmark goes on to time a file that couldn't be written.
inline void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// An English and a Chinese track over two hours; the Chinese lines are cut a little
// differently (shifted and sometimes split in two), as separately made files are.
inline void make_pair(const QString &en_path, const QString &zh_path, int cues)
{
    static const char *words[] = {"we",     "should", "really", "go",   "back", "to",   "the",   "house",
                                  "before", "it",     "gets",   "dark", "and",  "cold", "again", "tonight"};
    static const char *hanzi[] = {"我们", "应该", "真的", "回到", "房子", "天黑", "之前", "冷", "今晚", "再"};
    // One generator feeds both tracks, so adding or reordering a draw changes all the cues after
    // it.
    QRandomGenerator rng(42);
    QByteArray en, zh;
    // Counted apart from i because a split cue uses up two numbers.
    int zh_number = 1;
    double t = 1.0;
    for (int i = 0; i < cues; ++i) {
        const double start = t;
        const double end = start + 1.5 + rng.bounded(3.0);
        QString line;
        for (int w = 0, n = 4 + int(rng.bounded(8)); w < n; ++w)
            line += QLatin1String(words[rng.bounded(16)]) + QLatin1Char(w + 1 < n ? ' ' : '.');
        en += QStringLiteral("%1\n%2 --> %3\n<i>%4</i>\n\n")
                  .arg(i + 1)
                  .arg(stamp(start), stamp(end), line)
                  .toUtf8();
        QString han;
        for (int w = 0, n = 3 + int(rng.bounded(6)); w < n; ++w)
            han += QString::fromUtf8(hanzi[rng.bounded(10)]);
        // A cue lasts at least 1.5 s, so at least 1.35 s remains after this trim and even a split
        // half keeps a positive length.
        const double zs = start + 0.1, ze = end - 0.05;
        if (rng.bounded(5) == 0) {
            const double mid = (zs + ze) / 2;
            zh += QStringLiteral("%1\n%2 --> %3\n%4，\n\n")
                      .arg(zh_number++)
                      .arg(stamp(zs), stamp(mid), han)
                      .toUtf8();
            zh += QStringLiteral("%1\n%2 --> %3\n%4。\n\n")
                      .arg(zh_number++)
                      .arg(stamp(mid), stamp(ze), han)
                      .toUtf8();
        } else {
            zh += QStringLiteral("%1\n%2 --> %3\n%4。\n\n")
                      .arg(zh_number++)
                      .arg(stamp(zs), stamp(ze), han)
                      .toUtf8();
        }
        // The gap of at least 0.2 s keeps cues in order and free of overlap.
        t = end + 0.2 + rng.bounded(2.0);
    }
    write(en_path, en);
    write(zh_path, to_gb18030(zh));
}

} // namespace film_subtitles
