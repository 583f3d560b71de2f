/*
 * Turns key presses and stored items into forms that can be compared, and finds two items that
 * claim the same keys. capture_key writes the text a key field shows. For stored items,
 * find_conflict runs conflict_in_group once per window group, which reads each item through the
 * small accessors and compares sequences in the form normalized_sequence gives them. The two id
 * lists below decide the groups, and the functions keep no state between calls.
 */
#include "ui/dialogs/shortcut_keys.h"

#include "storage/shortcuts.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <array>

namespace shortcut_keys {

namespace {

// Membership here takes a command out of the main group as well as putting it in the panel group,
// so moving an id between the two lists changes which conflicts are found.
constexpr std::array<std::string_view, 5> PANEL_ONLY{"assess", "record", "play_cue_tts", "play_recording",
                                                     "replay_cue_video"};
// These ids belong to both groups, because in_main_group excludes just the list above; their keys
// are therefore compared in both passes.
constexpr std::array<std::string_view, 4> PANEL_SHARED{"prev_sentence", "next_sentence", "speed_up",
                                                       "speed_down"};

// Names learners read on their keyboards rather than Qt's abbreviations.
QString spelled_key_name(int key)
{
    switch (key) {
    case Qt::Key_Space:
        return QStringLiteral("Space");
    case Qt::Key_Return:
        return QStringLiteral("Return");
    case Qt::Key_Enter:
        return QStringLiteral("Enter");
    case Qt::Key_Tab:
        return QStringLiteral("Tab");
    case Qt::Key_Backtab:
        return QStringLiteral("Backtab");
    case Qt::Key_Up:
        return QStringLiteral("Up");
    case Qt::Key_Down:
        return QStringLiteral("Down");
    case Qt::Key_Left:
        return QStringLiteral("Left");
    case Qt::Key_Right:
        return QStringLiteral("Right");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_PageUp:
        return QStringLiteral("PageUp");
    case Qt::Key_PageDown:
        return QStringLiteral("PageDown");
    case Qt::Key_Insert:
        return QStringLiteral("Insert");
    default:
        // The key comes without its modifiers, which capture_key puts in front. An empty name
        // makes capture_key ignore the press.
        return QKeySequence(key).toString(QKeySequence::PortableText);
    }
}

std::string item_command(const Settings &item)
{
    const auto it = item.find("command");
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

QString item_string(const Settings &item, const char *key)
{
    const auto it = item.find(key);
    return it != item.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Maps each normalized sequence to the first item that uses it and stops at the first repeat. With
// "PageUp" on one item and "PgUp" on a later one, both become "PgUp", so the later item is
// reported with its own spelling, "PgUp". The map points into `items`, which must stay unchanged
// during the loop.
std::optional<Conflict> conflict_in_group(const Settings &items, bool (*member)(std::string_view))
{
    QHash<QString, const Settings *> seen;
    for (const Settings &item : items) {
        if (!item.is_object() || !member(item_command(item)) || !item_flag(item, "enabled"))
            continue;
        const QString sequence = item_sequence(item);
        if (sequence.isEmpty())
            continue;
        const QString key = normalized_sequence(sequence);
        // QHash::value gives a null pointer for a key not seen yet, so one lookup both tests and
        // fetches.
        if (const Settings *earlier = seen.value(key))
            return Conflict{item_label(*earlier), item_label(item), sequence};
        seen.insert(key, &item);
    }
    return std::nullopt;
}

} // namespace

KeyCapture capture_key(int key, Qt::KeyboardModifiers modifiers)
{
    // Modifiers arrive as presses of their own: for Ctrl+Shift+K the first two presses return the
    // default `ignored`, and only K produces a text.
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
    case Qt::Key_unknown:
    case 0:
        return {};
    // Decided before the modifiers are looked at, so Ctrl+Delete clears the field too and these
    // three keys cannot be recorded.
    case Qt::Key_Escape:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return {KeyCapture::Kind::cleared, {}};
    default:
        break;
    }
    const QString name = spelled_key_name(key);
    if (name.isEmpty())
        return {};
    // The order is fixed here, so the text is the same whichever modifier was pressed first.
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    parts << name;
    return {KeyCapture::Kind::recorded, parts.join(QLatin1Char('+'))};
}

QKeySequence parse_sequence(const QString &text)
{
    // The word boundaries match inside a combination: "Ctrl+PageUp" becomes "Ctrl+PgUp", while
    // "PgUp" is left as it is.
    static const QRegularExpression page(QStringLiteral("\\bPage(Up|Down)\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString readable = text.trimmed();
    readable.replace(page, QStringLiteral("Pg\\1"));
    return QKeySequence(readable, QKeySequence::PortableText);
}

QString normalized_sequence(const QString &text)
{
    const QString portable = parse_sequence(text).toString(QKeySequence::PortableText);
    return portable.isEmpty() ? text.trimmed() : portable;
}

bool is_panel_only_command(std::string_view command)
{
    return std::find(PANEL_ONLY.begin(), PANEL_ONLY.end(), command) != PANEL_ONLY.end();
}

bool in_panel_group(std::string_view command)
{
    return is_panel_only_command(command)
           || std::find(PANEL_SHARED.begin(), PANEL_SHARED.end(), command) != PANEL_SHARED.end();
}

// An id in neither list counts as a main window command, even the empty id of an item that has no
// command.
bool in_main_group(std::string_view command) { return !is_panel_only_command(command); }

QString item_label(const Settings &item)
{
    const QString name = item_string(item, "name");
    if (!name.isEmpty())
        return name;
    const std::string command = item_command(item);
    if (const ShortcutCommand *known = find_shortcut_command(command))
        return QString::fromUtf8(known->label);
    return QString::fromStdString(command);
}

bool item_flag(const Settings &item, const char *key)
{
    const auto it = item.find(key);
    return it == item.end() || json_truthy(*it);
}

QString item_sequence(const Settings &item) { return item_string(item, "sequence").trimmed(); }

// Two passes let one key serve both windows: "record" and a command outside both lists may share a
// key, while "record" and "speed_up" may not, since both are in the panel group.
std::optional<Conflict> find_conflict(const Settings &items)
{
    if (!items.is_array())
        return std::nullopt;
    if (auto conflict = conflict_in_group(items, in_panel_group))
        return conflict;
    return conflict_in_group(items, in_main_group);
}

QString conflict_message(const Conflict &conflict)
{
    // The three texts go in through one arg() call, so a label that itself contains "%2" is not
    // filled in again.
    return QStringLiteral("「%1」与「%2」都绑定了 %3，同一场景下会互相冲突、双双失效。请改掉其中一个。")
        .arg(conflict.first, conflict.second, conflict.sequence);
}

} // namespace shortcut_keys
