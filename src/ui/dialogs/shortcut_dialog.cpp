/*
 * Lets the learner view, add, change, remove and reorder keyboard shortcuts on an in-memory copy
 * of the stored data. The list dialog loads that copy when it is built and writes it back only on
 * saving, so cancelling simply drops it. The table is a view of the copy's item array, with row
 * number equal to array index, and is rebuilt after an item is added, edited, removed or moved.
 * Adding and editing run a small modal dialog that is given the commands it may offer and returns
 * a finished JSON item. Saving is refused while two shortcuts conflict.
 */
#include "ui/dialogs/shortcut_dialog.h"

#include "storage/shortcuts.h"
#include "ui/dialogs/shortcut_edit.h"
#include "ui/dialogs/shortcut_keys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using shortcut_keys::item_flag;
using shortcut_keys::item_label;

namespace {

// A missing or non-string command yields an empty string instead of a JSON exception, so callers
// can compare or look up the result directly.
QString command_of(const Settings &item)
{
    const auto it = item.find("command");
    return it != item.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// What the item dialog offers when editing: the item's own command only.
OfferedCommand offered_for(const Settings &item)
{
    // A command from the table brings its label and default key from there. Another one keeps the
    // item's own label and has no default, so clearing its key field stores an empty sequence.
    const QString id = command_of(item);
    if (const ShortcutCommand *known = find_shortcut_command(id.toStdString()))
        return {id, QString::fromUtf8(known->label), QString::fromUtf8(known->default_key)};
    return {id, item_label(item), QString()};
}

// Table commands no item uses yet, in table order.
QList<OfferedCommand> unused_commands(const Settings &items)
{
    QList<OfferedCommand> offered;
    for (const ShortcutCommand &c : SHORTCUT_COMMANDS) {
        // An item whose key was removed still counts as used, because _remove keeps its row. Such
        // a command gets a new key through editing, not through adding.
        const bool used = std::any_of(items.begin(), items.end(),
                                      [&](const Settings &item) { return command_of(item) == c.id; });
        if (!used)
            offered.append(
                {QString::fromUtf8(c.id), QString::fromUtf8(c.label), QString::fromUtf8(c.default_key)});
    }
    return offered;
}

} // namespace

// Without a current item the dialog adds, with one it edits. The combo box is filled in the order
// of _commands, and item() uses the box's index to look into that list, so the two must stay
// parallel.
ShortcutItemDialog::ShortcutItemDialog(QList<OfferedCommand> commands, std::optional<Settings> current,
                                       QWidget *parent)
    : QDialog(parent), _commands(std::move(commands)), _current(current ? *current : Settings::object())
{
    setWindowTitle(current ? QStringLiteral("修改快捷键") : QStringLiteral("添加快捷键"));
    setMinimumWidth(360);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    command_box = new QComboBox(this);
    for (const OfferedCommand &c : std::as_const(_commands))
        command_box->addItem(c.label, c.id);
    // When editing, the command is fixed and just the key and the flags can change.
    command_box->setEnabled(!current);
    key_edit = new ShortcutEdit(this);
    key_edit->setPlaceholderText(QStringLiteral("点击此处并按快捷键"));
    chk_enabled = new QCheckBox(QStringLiteral("启用"), this);
    chk_global = new QCheckBox(QStringLiteral("全局"), this);
    // Defaults for a new item; when editing, the item's own flags replace them below.
    chk_enabled->setChecked(true);
    chk_global->setChecked(true);
    if (current) {
        key_edit->setText(shortcut_keys::item_sequence(*current));
        chk_enabled->setChecked(item_flag(*current, "enabled"));
        chk_global->setChecked(item_flag(*current, "global"));
    }
    form->addRow(QStringLiteral("指令"), command_box);
    form->addRow(QStringLiteral("快捷键"), key_edit);
    form->addRow(QString(), chk_enabled);
    form->addRow(QString(), chk_global);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

Settings ShortcutItemDialog::item() const
{
    const int index = command_box->currentIndex();
    // The index is -1 when no command was offered; the starting item is then returned as it was.
    if (index < 0 || index >= _commands.size())
        return _current;
    const OfferedCommand &command = _commands[index];
    const QString typed = key_edit->text().trimmed();
    // Starting from a copy keeps entries of the item that this dialog has no widget for.
    Settings item = _current;
    item["command"] = command.id.toStdString();
    item["name"] = command.label.toStdString();
    // An empty or blank key field means the command's default key, not "no key".
    item["sequence"] = (typed.isEmpty() ? command.default_key : typed).toStdString();
    item["enabled"] = chk_enabled->isChecked();
    item["global"] = chk_global->isChecked();
    return item;
}

// _data is loaded in the initialiser list, before the body runs. The layout has to come next,
// since the check box and the table that are then filled are created there.
ShortcutSettingsDialog::ShortcutSettingsDialog(QWidget *parent)
    : QDialog(parent), _data(load_shortcuts_data())
{
    setWindowTitle(QStringLiteral("快捷键设定"));
    setMinimumSize(560, 420);
    _build_layout();
    const auto ignore = _data.find("ignore_defaults");
    // A missing entry counts as off.
    chk_ignore_defaults->setChecked(ignore != _data.end() && json_truthy(*ignore));
    _refresh_table();
}

void ShortcutSettingsDialog::_build_layout()
{
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);

    auto *hint = new QLabel(
        QStringLiteral("用户可在此处自行添加键盘快捷键。<br>下方的快捷键使用权将高于默认快捷键。"), this);
    hint->setTextFormat(Qt::RichText);
    hint->setWordWrap(true);
    layout->addWidget(hint);

    // The column order is a fixed contract: _refresh_table fills 0 to 2 by number, and
    // _on_check_changed takes column 0 for the check box.
    table = new QTableWidget(0, 3, this);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("启用"), QStringLiteral("快捷键"), QStringLiteral("指令")});
    // This blocks typing into cells; the check boxes still work, as they depend on the item flags.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    // itemChanged also fires for changes made by code, which is why _refresh_table blocks the
    // table's signals while it fills the rows.
    connect(table, &QTableWidget::itemChanged, this, &ShortcutSettingsDialog::_on_check_changed);
    layout->addWidget(table, 1);

    auto *tools = new QHBoxLayout;
    chk_ignore_defaults = new QCheckBox(QStringLiteral("忽略默认快捷键"), this);
    tools->addWidget(chk_ignore_defaults);
    tools->addStretch(1);
    auto button = [this](QBoxLayout *row, const QString &text) {
        auto *b = new QPushButton(text, this);
        // Push buttons in a dialog are auto-default, so without this the Enter key could press one
        // of them.
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    btn_add = button(tools, QStringLiteral("添加..."));
    btn_remove = button(tools, QStringLiteral("移除"));
    btn_edit = button(tools, QStringLiteral("修改"));
    btn_up = button(tools, QStringLiteral("上移"));
    btn_down = button(tools, QStringLiteral("下移"));
    layout->addLayout(tools);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    btn_save = button(bottom, QStringLiteral("保存"));
    btn_cancel = button(bottom, QStringLiteral("取消"));
    layout->addLayout(bottom);

    connect(btn_add, &QPushButton::clicked, this, &ShortcutSettingsDialog::_add);
    connect(btn_remove, &QPushButton::clicked, this, &ShortcutSettingsDialog::_remove);
    connect(btn_edit, &QPushButton::clicked, this, &ShortcutSettingsDialog::_edit);
    connect(btn_up, &QPushButton::clicked, this, [this] { _move(-1); });
    connect(btn_down, &QPushButton::clicked, this, [this] { _move(1); });
    connect(btn_save, &QPushButton::clicked, this, &ShortcutSettingsDialog::_save);
    connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Rebuilds all rows from the data and then selects select_row; a row outside the table is ignored.
void ShortcutSettingsDialog::_refresh_table(int select_row)
{
    const Settings &list = items();
    const QSignalBlocker quiet(table); // filling the check boxes is not the learner toggling them
    table->clearContents();
    table->setRowCount(int(list.size()));
    for (int row = 0; row < int(list.size()); ++row) {
        const Settings &item = list[row];
        auto *check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        check->setCheckState(item_flag(item, "enabled") ? Qt::Checked : Qt::Unchecked);
        table->setItem(row, 0, check);
        const QStringList texts{shortcut_keys::item_sequence(item), item_label(item)};
        for (int column = 1; column <= 2; ++column) {
            // The texts start at column 1, hence the offset: column 1 shows texts[0], the key, and
            // column 2 shows texts[1], the label.
            auto *cell = new QTableWidgetItem(texts[column - 1]);
            cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table->setItem(row, column, cell);
        }
    }
    if (select_row >= 0 && select_row < table->rowCount())
        table->selectRow(select_row);
}

// Gives -1 when nothing is selected, which the callers must test before indexing. The table allows
// a single selected row, so the first range is the whole selection.
int ShortcutSettingsDialog::_selected_row() const
{
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

void ShortcutSettingsDialog::_on_check_changed(QTableWidgetItem *cell)
{
    if (cell->column() != 0 || cell->row() >= int(items().size()))
        return;
    // One check box drives both flags: ticking makes the shortcut enabled and global, unticking
    // clears both, whatever the item dialog had set.
    const bool on = cell->checkState() == Qt::Checked;
    Settings &item = _data["items"][cell->row()];
    item["enabled"] = on;
    item["global"] = on;
}

void ShortcutSettingsDialog::_add()
{
    const QList<OfferedCommand> offered = unused_commands(items());
    if (offered.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"),
                                 QStringLiteral("所有可用指令都已配置快捷键。"));
        return;
    }
    ShortcutItemDialog dialog(offered, std::nullopt, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    _data["items"].push_back(dialog.item());
    // The new item is last, so its row is the new size minus one: the fifth item is row 4.
    _refresh_table(int(items().size()) - 1);
}

void ShortcutSettingsDialog::_edit()
{
    const int row = _selected_row();
    if (row < 0)
        return;
    // A copy, so the list changes only when the dialog is accepted.
    const Settings current = items()[row];
    ShortcutItemDialog dialog({offered_for(current)}, current, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    _data["items"][row] = dialog.item();
    _refresh_table(row);
}

void ShortcutSettingsDialog::_remove()
{
    const int row = _selected_row();
    if (row < 0)
        return;
    Settings &list = _data["items"];
    Settings &item = list[row];
    // The emptied item keeps its command and label but has no key and both flags off; other
    // entries it had are dropped. The new object is complete before it is assigned, so reading the
    // old item while building it is fine.
    if (find_shortcut_command(command_of(item).toStdString())) {
        // A table command keeps its row: left out, the default key would come back.
        item = Settings{{"command", item["command"]},
                        {"name", item_label(item).toStdString()},
                        {"sequence", ""},
                        {"enabled", false},
                        {"global", false}};
        _refresh_table(row);
    } else {
        // The later items move up one index, so the table is rebuilt to keep rows and indexes
        // equal.
        list.erase(list.begin() + row);
        _refresh_table();
    }
}

void ShortcutSettingsDialog::_move(int step)
{
    const int row = _selected_row();
    const int other = row + step;
    // Testing other alone is not enough: with no selection row is -1, and a step down gives other
    // 0, which looks valid.
    if (row < 0 || other < 0 || other >= int(items().size()))
        return;
    std::swap(_data["items"][row], _data["items"][other]);
    // The selection follows the item, so pressing the button again moves the same one further.
    _refresh_table(other);
}

void ShortcutSettingsDialog::_save()
{
    // The whole list is checked, and on a conflict the dialog stays open with nothing written, so
    // the learner can change a key and save again.
    if (const auto conflict = shortcut_keys::find_conflict(items())) {
        QMessageBox::warning(this, QStringLiteral("快捷键冲突"), shortcut_keys::conflict_message(*conflict));
        return;
    }
    // This check box has no handler of its own, so its state enters the data here, just before
    // writing.
    _data["ignore_defaults"] = chk_ignore_defaults->isChecked();
    save_shortcuts_data(_data);
    accept();
}
