#pragma once

#include "storage/settings.h"

#include <QDialog>
#include <QList>

#include <optional>

class QCheckBox;
class QComboBox;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class ShortcutEdit;

// A command the item dialog offers: its id, the name an item of it carries, its default key
// (empty for a command outside the table).
struct OfferedCommand {
    QString id;
    QString label;
    QString default_key;
};

// Adds one item ("添加快捷键") or edits one ("修改快捷键", the command then fixed).
class ShortcutItemDialog : public QDialog {
    Q_OBJECT
public:
    ShortcutItemDialog(QList<OfferedCommand> commands, std::optional<Settings> current = std::nullopt,
                       QWidget *parent = nullptr);

    // The item as the fields describe it; an empty key field means the command's default key.
    Settings item() const;

    QComboBox *command_box = nullptr;
    ShortcutEdit *key_edit = nullptr;
    QCheckBox *chk_enabled = nullptr, *chk_global = nullptr;

private:
    QList<OfferedCommand> _commands;
    Settings _current; // the edited item (other fields it carries are kept), or an empty object
};

// "快捷键设定": edits a copy of the stored shortcut structure and stores it only through
// "保存", which refuses two enabled commands on the same key in the same window. Accepted
// only after a save; the caller then rebinds.
class ShortcutSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit ShortcutSettingsDialog(QWidget *parent = nullptr);

    const Settings &items() const { return _data.at("items"); }

    QTableWidget *table = nullptr;
    QCheckBox *chk_ignore_defaults = nullptr;
    QPushButton *btn_add = nullptr, *btn_remove = nullptr, *btn_edit = nullptr, *btn_up = nullptr,
                *btn_down = nullptr, *btn_save = nullptr, *btn_cancel = nullptr;

private:
    void _build_layout();
    void _refresh_table(int select_row = -1);
    int _selected_row() const;
    void _on_check_changed(QTableWidgetItem *cell);
    void _add();
    void _edit();
    void _remove();
    void _move(int step);
    void _save();

    Settings _data; // the loaded structure; "items" is the edited list
};
