#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// One dictionary record: word, phonetic, phonetics, pos, definition, definition_en, example,
// translation, source. Which fields are present depends on the source that made it, and the
// combining step looks at presence, so the record keeps its fields as a JSON object (in the
// order they were set) and readers take an empty default. `phonetics` is a list of objects
// with at least `text` (may be missing or empty); the dictionary pages add `accent`.
class DictionaryEntry {
public:
    DictionaryEntry() = default;
    explicit DictionaryEntry(nlohmann::ordered_json fields);

    bool has(const char *field) const;
    // The text of a field; empty when missing or not text.
    QString value(const char *field) const;
    void set(const char *field, const QString &text);

    // The phonetics list (empty when missing or not a list).
    nlohmann::ordered_json phonetics() const;
    void set_phonetics(nlohmann::ordered_json list);
    // The non-empty `text` values of the phonetics list, in order.
    QStringList phonetic_texts() const;

    const nlohmann::ordered_json &json() const { return fields_; }

    bool operator==(const DictionaryEntry &other) const { return fields_ == other.fields_; }

private:
    nlohmann::ordered_json fields_ = nlohmann::ordered_json::object();
};

// A phonetics item of the dictionary pages.
nlohmann::ordered_json phonetic_item(const QString &text, const QString &accent);
