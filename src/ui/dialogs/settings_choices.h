#pragma once

// The fixed tables behind the settings dialog's boxes: AI services with their defaults, and
// for every other box the text shown against the value stored. Also which choices cannot work
// on this machine as it stands (a model not downloaded, a program not installed).

#include <QString>
#include <QStringList>

#include <vector>

namespace settings_choices {

struct Provider {
    QString text; // shown in the provider box
    QString id;   // stored in ai_provider and as the ai_profiles key
    QStringList models;
    QString base_url;
    QString model;
};

// In the order of the provider box; the last one (generic) is also what an unknown id opens on.
const std::vector<Provider> &providers();
// The provider with this display text or id; generic when there is none.
const Provider &provider_by_text(const QString &text);
const Provider &provider_by_id(const QString &id);
bool is_known_provider_text(const QString &text);
inline const QString GENERIC_PROVIDER = QStringLiteral("generic");

struct Choice {
    QString text;
    QString value;
};

// One box: its entries in order, the settings key it edits and the value used for anything
// outside the table (on opening and on saving).
struct ChoiceTable {
    const char *key;
    QString fallback;
    std::vector<Choice> entries;

    QString text_of(const QString &value) const;
    QString value_of(const QString &text) const;
};

const ChoiceTable &word_voices();
const ChoiceTable &sentence_voices();
const ChoiceTable &recognition_engines();
const ChoiceTable &translation_engines();
const ChoiceTable &evaluation_engines();
const ChoiceTable &ise_categories();
const ChoiceTable &aliyun_endpoints();
const ChoiceTable &dictionary_sources();

// Why a choice cannot work here yet, or nothing when it can (as far as can be told without
// running it). `downloadable` tells that the model download window is the cure.
struct Readiness {
    QString note;
    bool downloadable = false;
};
Readiness readiness(const ChoiceTable &table, const QString &value);

inline const QString MODEL_MISSING_NOTE = QStringLiteral("未下载模型");

} // namespace settings_choices
