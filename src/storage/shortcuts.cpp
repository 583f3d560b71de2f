/*
 * Turns the "shortcuts" value of the settings JSON into two views: a flat map from command to key
 * sequence, and the full item list for editing. Both views first bring an old plain map into item
 * form on their own by-value copy, and fall back to items built from SHORTCUT_COMMANDS when
 * nothing usable is stored. The flat view lays stored items over the table's keys; the editing
 * view lays stored fields over default items. Only save_shortcuts_data changes the stored
 * settings.
 */
#include "storage/shortcuts.h"

#include <QString>

namespace {

// Also the base that merged_shortcuts_data overlays, so a field added here appears in older stored
// items too.
Settings default_item(const ShortcutCommand &c)
{
    return Settings{{"command", c.id}, {"name", c.label}, {"sequence", c.default_key},
                    {"enabled", true}, {"global", true}};
}

// A stored "shortcuts" value we can use: an object. Any other non-empty value (a string, a
// list) cannot be read and counts as missing, so the defaults apply.
const Settings *stored_shortcuts(const Settings &settings)
{
    auto it = settings.find("shortcuts");
    if (it == settings.end() || !it->is_object() || it->empty())
        return nullptr;
    return &*it;
}

// The command of an item we can use: an object whose "command" is a non-empty string.
const std::string *item_command(const Settings &item)
{
    if (!item.is_object())
        return nullptr;
    auto it = item.find("command");
    // The type test must come first: get_ref throws when the value is not a string.
    if (it == item.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        return nullptr;
    // Points into the item, so it is valid only while that JSON value lives unchanged.
    return &it->get_ref<const std::string &>();
}

} // namespace

const ShortcutCommand *find_shortcut_command(std::string_view id)
{
    for (const auto &c : SHORTCUT_COMMANDS)
        if (id == c.id)
            return &c;
    return nullptr;
}

Settings default_shortcuts_data()
{
    Settings items = Settings::array();
    for (const auto &c : SHORTCUT_COMMANDS)
        items.push_back(default_item(c));
    return Settings{{"ignore_defaults", false}, {"items", std::move(items)}};
}

void convert_old_shortcuts(Settings &settings)
{
    auto it = settings.find("shortcuts");
    // The "items" key marks the new form, so converting twice changes nothing.
    if (it == settings.end() || !it->is_object() || it->contains("items"))
        return;
    // Built aside because the loop still reads the old map, which is replaced only after it ends.
    Settings items = Settings::array();
    for (const auto &[command, sequence] : it->items()) {
        const ShortcutCommand *known = find_shortcut_command(command);
        items.push_back(Settings{{"command", command},
                                 {"name", known ? known->label : command},
                                 {"sequence", sequence},
                                 {"enabled", true},
                                 {"global", true}});
    }
    *it = Settings{{"ignore_defaults", false}, {"items", std::move(items)}};
}

Settings effective_shortcuts(Settings settings)
{
    convert_old_shortcuts(settings);
    const Settings *stored = stored_shortcuts(settings);
    // A stored value replaces the default structure as a whole; the table's keys come back below
    // unless "ignore_defaults" is truthy.
    const Settings data = stored ? *stored : default_shortcuts_data();

    Settings map = Settings::object();
    const auto ignore = data.find("ignore_defaults");
    if (ignore == data.end() || !json_truthy(*ignore)) {
        for (const auto &c : SHORTCUT_COMMANDS)
            map[c.id] = c.default_key;
    }
    const auto items = data.find("items");
    if (items == data.end() || !items->is_array())
        return map;
    // Items are applied in order, so for a repeated command the last one decides. A table command
    // with no item keeps its default key.
    for (const auto &item : *items) {
        const std::string *command = item_command(item);
        if (!command)
            continue;
        const auto enabled = item.find("enabled");
        // A missing "enabled" counts as enabled. Erasing is needed because the default key is
        // already in the map: a disabled "assess" would otherwise stay on "Return".
        if (enabled != item.end() && !json_truthy(*enabled)) {
            map.erase(*command);
            continue;
        }
        const auto seq = item.find("sequence");
        const QString sequence = (seq != item.end() && seq->is_string())
                                     ? QString::fromStdString(seq->get<std::string>()).trimmed()
                                     : QString();
        // A missing, non-string or blank sequence means the user wants no key, so the default goes
        // too.
        if (sequence.isEmpty())
            map.erase(*command);
        else
            map[*command] = sequence.toStdString();
    }
    return map;
}

Settings load_shortcuts()
{
    return effective_shortcuts(load_settings());
}

Settings merged_shortcuts_data(Settings settings)
{
    convert_old_shortcuts(settings);
    const Settings *stored = stored_shortcuts(settings);
    if (!stored || !stored->contains("items"))
        return default_shortcuts_data();

    // command -> the later stored item; the order of first occurrence is kept separately.
    Settings by_command = Settings::object();
    const Settings &items = (*stored)["items"];
    if (items.is_array()) {
        for (const auto &item : items) {
            if (const std::string *command = item_command(item))
                by_command[*command] = item;
        }
    }

    Settings merged = Settings::array();
    // Overlays field by field: a stored {"command": "assess", "sequence": "F5"} keeps "F5" and
    // gains the default name, "enabled" and "global".
    for (const auto &c : SHORTCUT_COMMANDS) {
        Settings item = default_item(c);
        if (auto it = by_command.find(c.id); it != by_command.end()) {
            for (const auto &[field, value] : it->items())
                item[field] = value;
        }
        merged.push_back(std::move(item));
    }
    // Commands outside the table follow as stored, so editing and saving the result does not lose
    // them.
    for (const auto &[command, item] : by_command.items()) {
        if (!find_shortcut_command(command))
            merged.push_back(item);
    }

    // Starts from the stored object to keep its other keys, such as "ignore_defaults".
    Settings result = *stored;
    result["items"] = std::move(merged);
    return result;
}

Settings load_shortcuts_data()
{
    return merged_shortcuts_data(load_settings());
}

void save_shortcuts_data(const Settings &data)
{
    // Replaces the whole value without merging, so the caller must pass the complete structure.
    update_settings([&](Settings &settings) { settings["shortcuts"] = data; });
}
