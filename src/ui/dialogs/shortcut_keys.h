#pragma once

#include "storage/settings.h"

#include <QKeySequence>
#include <QString>

#include <optional>
#include <string_view>

// What the shortcut dialog decides about keys, kept apart from its widgets: how a key press
// becomes a sequence text, how stored texts are read back, and which two items would fight
// over one key.
namespace shortcut_keys {

struct KeyCapture {
    enum class Kind { ignored, cleared, recorded };
    Kind kind = Kind::ignored;
    QString text; // for `recorded`: "Ctrl+Shift+K"
};

// One key press in the key field: a bare modifier is ignored, Escape/Backspace/Delete clear,
// anything else is recorded with the held Ctrl, Shift and Alt (Meta is never recorded).
KeyCapture capture_key(int key, Qt::KeyboardModifiers modifiers);

// Reads a stored sequence. The key field writes "PageUp"/"PageDown", which Qt's parser only
// knows as "PgUp"/"PgDown"; both spellings give the same keys.
QKeySequence parse_sequence(const QString &text);

// The form two texts for the same keys share ("ctrl+k" and "Ctrl+K"); a text Qt cannot read
// stays itself (trimmed), so two different unreadable texts never look alike.
QString normalized_sequence(const QString &text);

// The pronunciation panel binds these five and nothing in the main window does.
bool is_panel_only_command(std::string_view command);
// Every command the pronunciation panel binds: the five above plus the sentence jumps and
// the speed steps it shares with the main window.
bool in_panel_group(std::string_view command);
// Every command the main window binds: all but the panel's own five.
bool in_main_group(std::string_view command);

// An item's name as the dialog shows it: its stored name, else the table label, else the id.
QString item_label(const Settings &item);
// A missing flag counts as on.
bool item_flag(const Settings &item, const char *key);
QString item_sequence(const Settings &item); // trimmed; empty when missing

struct Conflict {
    QString first;    // label of the earlier item
    QString second;   // label of the later item
    QString sequence; // the later item's sequence as written
};

// The first two enabled items of one group bound to the same keys, the panel group first.
std::optional<Conflict> find_conflict(const Settings &items);
QString conflict_message(const Conflict &conflict);

} // namespace shortcut_keys
