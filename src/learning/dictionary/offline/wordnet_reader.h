#pragma once

// WordNet's database files as Debian's wordnet-base installs them (index.*, data.*, *.exc,
// cntlist.rev): the senses of every one-word lemma, most frequent first, how often each part
// of speech of a lemma was met in the tagged texts, and the inflected forms that the
// morphology rules and exception lists lead back to a lemma.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace wordnet {

struct Sense {
    QString pos;          // "n", "v", "adj", "adv"
    QString definition;   // the gloss without its examples
    QString example;      // the first quoted example, if any
    QStringList synonyms; // the other words of the synset, blanks for underscores
};

struct Lemma {
    QString word;
    QStringList pos_order; // parts of speech, the most used first
    QList<int> pos_counts; // how often each of them was met in the tagged texts
    QList<Sense> senses;   // up to `max_senses` per part of speech, in pos_order
};

struct Base {
    QString word;
    QString pos; // the part of speech whose exception list names it: "n", "v", "adj", "adv"
};

// Calls `visit` for every lemma without blanks or underscores.
void read_lemmas(const QString &dir, int max_senses, const std::function<void(const Lemma &)> &visit);

// Inflected form -> its base forms, from the four exception lists.
QHash<QString, QList<Base>> read_exceptions(const QString &dir);

// The bases the detachment rules make of a form (ring -> r, rings -> ring ...), unchecked:
// the caller keeps those that are lemmas.
QStringList rule_bases(const QString &form);

// The part of speech an ending makes of a word: "v" for -ing and -ed, "adj" for -er and
// -est, empty when the ending says nothing (-s is a plural as often as a verb).
QString implied_pos(const QString &form);

// The files that decide the content, for the index's version stamp.
QStringList source_files(const QString &dir);

} // namespace wordnet
