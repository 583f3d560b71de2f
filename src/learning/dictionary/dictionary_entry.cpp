/*
 * Keeps a record as one JSON object and reads it forgivingly: a missing or wrongly typed text or
 * list comes back empty, so only `has` tells an absent field from an empty one. Construction and
 * `set_phonetics` swap a value of the wrong kind for an empty container, and `phonetic_texts`
 * reads through `phonetics`, so it never meets a non-list.
 */
#include "learning/dictionary/dictionary_entry.h"

DictionaryEntry::DictionaryEntry(nlohmann::ordered_json fields)
    : fields_(fields.is_object() ? std::move(fields) : nlohmann::ordered_json::object())
{
}

bool DictionaryEntry::has(const char *field) const
{
    return fields_.contains(field);
}

QString DictionaryEntry::value(const char *field) const
{
    const auto it = fields_.find(field);
    if (it == fields_.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

void DictionaryEntry::set(const char *field, const QString &text)
{
    fields_[field] = text.toStdString();
}

nlohmann::ordered_json DictionaryEntry::phonetics() const
{
    const auto it = fields_.find("phonetics");
    if (it == fields_.end() || !it->is_array())
        return nlohmann::ordered_json::array();
    return *it;
}

void DictionaryEntry::set_phonetics(nlohmann::ordered_json list)
{
    fields_["phonetics"] = list.is_array() ? std::move(list) : nlohmann::ordered_json::array();
}

QStringList DictionaryEntry::phonetic_texts() const
{
    QStringList texts;
    for (const auto &item : phonetics()) {
        if (!item.is_object())
            continue;
        const auto it = item.find("text");
        // `get_ref` throws on a value that is not a string, so the type test must come before it.
        if (it != item.end() && it->is_string() && !it->get_ref<const std::string &>().empty())
            texts.append(QString::fromStdString(it->get<std::string>()));
    }
    return texts;
}

nlohmann::ordered_json phonetic_item(const QString &text, const QString &accent)
{
    return {{"text", text.toStdString()}, {"accent", accent.toStdString()}};
}
