#pragma once

// CC-CEDICT read backwards: for an English word, the Chinese headwords whose English glosses
// are that word, most likely sense first. CC-CEDICT has no frequency data, so a headword's
// weight comes from a Chinese word list with counts (jieba's dict.txt: 吃 is far more common
// than 食, and marks 妇 a bound morpheme), taken together with where the gloss stands in its
// entry and whether it is marked literary, old, dialect and the like. Without that list, how
// many other headwords contain a headword stands in for its count.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace cedict_reverse {

struct Candidate {
    QString headword; // simplified characters
    double score = 0;
    bool verb = false; // the gloss was "to ..."
};

using Index = QHash<QString, QList<Candidate>>;

struct Frequency {
    int count = 0;
    QString tag; // jieba's part of speech: "n", "v", "ng" (bound noun morpheme), "p" ...
};
using Frequencies = QHash<QString, Frequency>;

// jieba's dict.txt: "word count tag" a line. Empty when the file is missing.
Frequencies read_frequencies(const QString &path);

// The package folder as the setup step unpacks it (package.json, data/all.js). Empty when
// the data is missing or unreadable.
Index read(const QString &package_dir, const Frequencies &frequencies = {});

// Lines such as "n. 书；册；本子" and "v. 预订". `verb_first` puts the verb line first;
// `other_label` names the part of speech of the other line ("n.", "adj."; may be empty).
QString render(const QList<Candidate> &candidates, bool verb_first, const QString &other_label,
               int per_line = 4);

// The single English word a gloss stands for ("to run" -> "run", "a book" -> "book"), or
// empty when the gloss is a phrase, a cross-reference or a name. Exposed for tests.
QString gloss_key(const QString &gloss, bool *verb = nullptr, double *penalty = nullptr);

// The files that decide the content, for the index's version stamp.
QStringList source_files(const QString &package_dir);

} // namespace cedict_reverse
