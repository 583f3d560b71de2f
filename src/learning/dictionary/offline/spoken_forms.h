#pragma once

// Contractions and the spoken spellings films are full of (didn't, I'm, gonna): neither
// WordNet nor CC-CEDICT has them, and the pronouncing dictionary as Debian ships it spells no
// word with an apostrophe, so their meaning and sounds are kept here.

#include <QList>
#include <QString>

namespace spoken_forms {

struct Form {
    const char *word;    // lower case, straight apostrophe
    const char *full;    // what it stands for: "did not"
    const char *chinese; // "没有；没"
    const char *arpabet; // "D IH1 D AH0 N T"
};

const QList<Form> &all();

} // namespace spoken_forms
