#pragma once

// The dictionary that needs no network: English senses from WordNet, Chinese glosses from
// CC-CEDICT and phonetics from the pronouncing dictionary, read from an index in the user's
// data folder (built on first use). Inflected forms find their lemma (ran -> run) and show
// the part of speech their ending implies first, with their own phonetics.

#include "learning/dictionary/dictionary_entry.h"
#include "learning/dictionary/offline/offline_index.h"

#include <memory>
#include <optional>

namespace dict_offline {

inline constexpr const char *SOURCE_ID = "offline";

// The open index for many look-ups in a row (every word of a subtitle file). Not shared
// between threads.
class Reader {
public:
    // Builds the index first when needed (blocking). Throws AppError when it cannot be built.
    explicit Reader(const offline_index::Progress &progress = {});
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    std::optional<DictionaryEntry> find(const QString &word);
    // The headword `find` shows for a word ("studied" -> "study") and its first line of
    // Chinese ("v. 学习；学"), without the rest of the record; empty when unknown.
    struct Brief {
        QString lemma, gloss;
    };
    Brief brief(const QString &word);
    // The word's place in spoken English, 1 the most frequent; 0 when the list lacks it.
    // A contraction counts as the part before its apostrophe, as the subtitle counts split
    // it (didn't -> didn).
    int rank(const QString &word);

    struct Impl; // the open file and its statements

private:
    std::unique_ptr<Impl> d_;
};

// Reader::rank on the default index, for code that asks about one word now and then.
int word_rank(const QString &word);

// The record for a word, or nothing when neither the word nor any of its lemmas is known.
// Builds the index first when needed (blocking: call it off the GUI thread). Throws AppError
// when the index cannot be built.
std::optional<DictionaryEntry> find(const QString &word, const offline_index::Progress &progress = {});

// Like find, but never waits for the index: nothing while it is missing, stale or being built.
std::optional<DictionaryEntry> find_if_ready(const QString &word);

// "离线词典首次准备中… 45%" while the index is being built in this process, else empty.
QString preparing_note();

// Checks the index and builds it when needed (blocking), on the calling thread.
void prepare(const offline_index::Progress &progress = {});

// Never fails: an unknown word or a missing index is text in `definition`.
DictionaryEntry lookup(const QString &word);

// The headwords of the index a word leads to, in the order find tries them: the word
// itself, the bases its exception lists give, then those of the detachment rules.
QStringList lemmas(const QString &word);

// Where the index is and what it is built from; tests point these elsewhere.
void set_location(const offline_index::Sources &sources, const QString &index_path);
void reset_location();

} // namespace dict_offline
