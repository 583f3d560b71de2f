/*
 * Drives the shortcut settings dialogs and the main window with simulated clicks and key presses,
 * then checks widget state, the stored settings and what the keys do. The smaller tests exercise
 * the key field, the conflict search and the item form alone; the later ones save from the dialog
 * and read the result back through the storage functions. Modal dialogs block the code that opens
 * them, so a test first arms a polling timer whose callback works inside the dialog's own event
 * loop, then triggers the opening. A fresh temporary home is set up before each run, and the main
 * window is built only by tests that need it.
 */
#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "storage/settings.h"
#include "storage/shortcuts.h"
#include "ui/dialogs/shortcut_dialog.h"
#include "ui/dialogs/shortcut_edit.h"
#include "ui/dialogs/shortcut_keys.h"
#include "ui/controllers/playback_controller.h"
#include "ui/main_window.h"
#include "ui/player/vlc_widget.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include <functional>

// QCOMPARE prints a settings value as its JSON text when they differ.
namespace nlohmann {
// QtTest finds this overload by argument-dependent lookup, which is why it sits in nlohmann. It
// releases the returned text with delete[], so the result has to be a qstrdup copy and not a
// pointer into the temporary string from dump().
inline char *toString(const ordered_json &value) { return qstrdup(value.dump().c_str()); }
} // namespace nlohmann

namespace {

// Runs `act` on the modal dialog of type D once its exec() has started. Gives up after a few
// seconds and closes whatever modal window is in the way, so a missing dialog fails the test's
// checks instead of hanging it.
template <class D> void when_open(std::function<void(D *)> act, int tries = 300)
{
    // Call this before the statement that opens the dialog: that statement blocks in exec(), whose
    // event loop is what fires the timer. `act` therefore runs, and its captured locals are
    // filled, before the opening click() or trigger() returns.
    QTimer::singleShot(10, qApp, [act, tries] {
        if (auto *dialog = qobject_cast<D *>(QApplication::activeModalWidget()))
            return act(dialog);
        // A modal window of another type counts as not ready yet, which lets a wait for a nested
        // dialog start while its parent is still the active one. With 300 tries at 10 ms each the
        // wait lasts about 3 seconds.
        if (tries > 0)
            return when_open<D>(act, tries - 1);
        // Closing the window ends the blocking exec(), so the test goes on with its captured
        // values still unset and its comparisons fail.
        if (QWidget *stuck = QApplication::activeModalWidget())
            stuck->close();
    });
}

// Items written as "command=sequence"; a leading "!" marks a disabled item. Names are the
// table labels, as loaded items carry them.
Settings items_of(const QStringList &specs)
{
    // Example: "!prev_sentence=Left" becomes command prev_sentence, sequence Left, with enabled
    // and global both false; without the "!" both are true.
    Settings items = Settings::array();
    for (QString spec : specs) {
        const bool enabled = !spec.startsWith(QLatin1Char('!'));
        if (!enabled)
            spec.remove(0, 1);
        // Splits at the first "=", and the rest is kept untrimmed, so a spec can carry blank or
        // padded keys such as "my_macro= Space ".
        const qsizetype eq = spec.indexOf(QLatin1Char('='));
        const std::string command = spec.left(eq).toStdString();
        const ShortcutCommand *known = find_shortcut_command(command);
        items.push_back(Settings{{"command", command},
                                 {"name", known ? known->label : "自定义指令"},
                                 {"sequence", spec.mid(eq + 1).toStdString()},
                                 {"enabled", enabled},
                                 {"global", enabled}});
    }
    return items;
}

// The result is used both as an index into dialog.items() and as a table row, since the two run in
// parallel. It is -1 when the command is not listed.
int row_of(const ShortcutSettingsDialog &dialog, const char *command)
{
    const Settings &items = dialog.items();
    for (int row = 0; row < int(items.size()); ++row)
        if (items[row]["command"] == command)
            return row;
    return -1;
}

QByteArray file_bytes(const QString &path)
{
    QFile f(path);
    // The marker text keeps an unreadable file distinct from an empty one when two snapshots are
    // compared.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data supplies the rows
// for its namesake, and init() and cleanup() run around each test function and each data row. The
// helpers below the slots are plain private methods, so they are not run as tests.
class TestShortcutDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void key_capture_data();
    void key_capture();
    void conflicts_data();
    void conflicts();
    void item_dialog_builds_the_item();
    void remove_keeps_an_empty_disabled_row();
    void check_box_switches_enabled_and_global();
    void add_with_no_command_left_informs();
    void moving_keeps_the_selection();
    void conflict_keeps_the_dialog_open();
    void cancel_writes_nothing();
    void new_key_works_in_main_window_at_once_data();
    void new_key_works_in_main_window_at_once();
    void removed_loop_key_no_longer_toggles();

private:
    // Fills w_ and player_; a test that uses either has to call this first.
    void open_main_window();
    // Opens the dialog through the menu entry; `act` works on it and must close it.
    void through_menu(std::function<void(ShortcutSettingsDialog *)> act);
    // Declared before w_ so that, as members are destroyed in reverse order, the window goes
    // before the home it was created under.
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<MainWindow> w_;
    // Not owned here: it is set through the address handed to the player factory in
    // open_main_window().
    FakePlayer *player_ = nullptr;
};

// The home has to exist before a test loads settings or builds a dialog, so no test starts from
// what another one saved.
void TestShortcutDialog::init() { home_ = std::make_unique<TempHome>(); }

void TestShortcutDialog::cleanup()
{
    // The window is destroyed first, while the home directory is still in place.
    w_.reset();
    home_.reset();
}

// Each row gives the field's starting text, the keys typed, the text expected afterwards and
// whether the field keeps the focus. A modifier on its own leaves both text and focus alone; a
// real key or a clearing key ends the capture.
void TestShortcutDialog::key_capture_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QList<int>>("presses"); // key | modifiers, in order
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("listening"); // the field still waits for a key afterwards

    const int shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier,
              meta = Qt::MetaModifier;
    QTest::newRow("Shift alone changes nothing") << "F2" << QList<int>{shift | Qt::Key_Shift} << "F2" << true;
    QTest::newRow("Shift alone, then K")
        << "" << QList<int>{shift | Qt::Key_Shift, shift | Qt::Key_K} << "Shift+K" << false;
    QTest::newRow("Ctrl+Alt+Page Up")
        << "" << QList<int>{ctrl | alt | Qt::Key_PageUp} << "Ctrl+Alt+PageUp" << false;
    // The flags are OR-ed together, so their order in the row carries no information; the text is
    // expected to list Ctrl, then Shift, then Alt.
    QTest::newRow("modifiers in fixed order")
        << "" << QList<int>{alt | shift | ctrl | Qt::Key_K} << "Ctrl+Shift+Alt+K" << false;
    // Meta is dropped from the combination, and the rest is still recorded: Meta+Ctrl+J gives
    // Ctrl+J.
    QTest::newRow("Meta not recorded") << "" << QList<int>{meta | ctrl | Qt::Key_J} << "Ctrl+J" << false;
    QTest::newRow("Meta alone ignored") << "F2" << QList<int>{meta | Qt::Key_Meta} << "F2" << true;
    QTest::newRow("AltGr alone ignored") << "F2" << QList<int>{int(Qt::Key_AltGr)} << "F2" << true;
    QTest::newRow("Ctrl alone ignored") << "F2" << QList<int>{ctrl | Qt::Key_Control} << "F2" << true;
    QTest::newRow("Backspace clears") << "Ctrl+K" << QList<int>{int(Qt::Key_Backspace)} << "" << false;
    QTest::newRow("Escape clears") << "Ctrl+K" << QList<int>{int(Qt::Key_Escape)} << "" << false;
    QTest::newRow("Delete clears") << "Ctrl+K" << QList<int>{int(Qt::Key_Delete)} << "" << false;
    // These names are the field's own spelling and differ in places from Qt's portable text, which
    // has PgDown and Ins for PageDown and Insert. Return and Enter stay two separate keys.
    const QList<std::pair<int, const char *>> spelled = {{Qt::Key_Space, "Space"},
                                                         {Qt::Key_Return, "Return"},
                                                         {Qt::Key_Enter, "Enter"},
                                                         {Qt::Key_Tab, "Tab"},
                                                         {Qt::Key_Up, "Up"},
                                                         {Qt::Key_Down, "Down"},
                                                         {Qt::Key_Left, "Left"},
                                                         {Qt::Key_Right, "Right"},
                                                         {Qt::Key_Home, "Home"},
                                                         {Qt::Key_End, "End"},
                                                         {Qt::Key_PageDown, "PageDown"},
                                                         {Qt::Key_Insert, "Insert"}};
    for (const auto &[key, name] : spelled)
        QTest::newRow(name) << "" << QList<int>{key} << name << false;
    // Qt reports Tab pressed with Shift as Key_Backtab, so the stored name is Backtab and not Tab.
    QTest::newRow("Shift+Tab") << "" << QList<int>{shift | Qt::Key_Backtab} << "Shift+Backtab" << false;
    QTest::newRow("Qt's own name: F5") << "" << QList<int>{int(Qt::Key_F5)} << "F5" << false;
    QTest::newRow("Qt's own name: plus") << "" << QList<int>{int(Qt::Key_Plus)} << "+" << false;
    QTest::newRow("Qt's own name: Ctrl+comma") << "" << QList<int>{ctrl | Qt::Key_Comma} << "Ctrl+," << false;
}

void TestShortcutDialog::key_capture()
{
    QFETCH(QString, initial);
    QFETCH(QList<int>, presses);
    QFETCH(QString, expected);
    QFETCH(bool, listening);

    // Inside a dialog: Escape and Return must reach the field, not close the dialog.
    QDialog host;
    auto *edit = new ShortcutEdit(&host);
    auto *other = new QPushButton(QStringLiteral("x"), &host); // somewhere Tab could move to
    other->move(0, 40);
    edit->setText(initial);
    host.show();
    host.activateWindow();
    // A widget has keyboard focus only in the active window, so without this wait the focus checks
    // below could fail for reasons unrelated to the field.
    QVERIFY(QTest::qWaitForWindowActive(&host));
    edit->setFocus();
    QVERIFY(edit->hasFocus());
    for (int press : presses) {
        // Splits the integer back into its parts: shift | Key_K gives Key_K with ShiftModifier.
        const QKeyCombination combination = QKeyCombination::fromCombined(press);
        if (combination.key() == Qt::Key_AltGr) { // QTest refuses to type this one
            // sendEvent delivers the event before it returns, so an event on the stack is enough.
            QKeyEvent event(QEvent::KeyPress, Qt::Key_AltGr, Qt::NoModifier);
            QApplication::sendEvent(edit, &event);
            continue;
        }
        QTest::keyClick(edit, combination.key(), combination.keyboardModifiers());
    }
    QCOMPARE(edit->text(), expected);
    // Focus stands for listening: the field gives it up once it has taken a key or been cleared.
    QCOMPARE(edit->hasFocus(), listening);
    QVERIFY(host.isVisible());
}

// Each row is a list of specs for items_of() plus the two labels and the key that find_conflict()
// should report. The labels come in list order, and the key is the second item's text with
// surrounding blanks removed.
void TestShortcutDialog::conflicts_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("first"); // empty: no conflict
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("sequence");

    // Every command the pronunciation panel binds, on one key with another of the panel's.
    for (const char *command : {"assess", "record", "play_cue_tts", "play_recording", "replay_cue_video",
                                "prev_sentence", "next_sentence", "speed_up", "speed_down"}) {
        // The partner is record, except for record itself, which is paired with assess so that a
        // command never meets itself.
        const char *partner = std::string_view(command) == "record" ? "assess" : "record";
        QTest::addRow("panel: %s with %s", command, partner)
            << QStringList{QStringLiteral("%1=F9").arg(command), QStringLiteral("%1=F9").arg(partner)}
            << QString::fromUtf8(find_shortcut_command(command)->label)
            << QString::fromUtf8(find_shortcut_command(partner)->label) << "F9";
    }
    // The same key may serve one command in the panel and one in the main window, because
    // conflicts are looked for within each group separately.
    QTest::newRow("panel key against main-window key")
        << QStringList{"record=Space", "play_pause=Space"} << ""
        << ""
        << "";
    // Both commands are also in the panel's group, so sharing Left is a conflict.
    QTest::newRow("two sentence commands the panel shares")
        << QStringList{"prev_sentence=Left", "speed_up=Left"} << "上一句"
        << "播放加速"
        << "Left";
    QTest::newRow("main window only") << QStringList{"play_pause=Space", "pronounce=Space"} << "播放/暂停"
                                      << "朗读当前单词/句子"
                                      << "Space";
    // A disabled item takes part in no comparison, whichever of the two it is; the next row
    // switches off the other side.
    QTest::newRow("disabled main-window item") << QStringList{"!prev_sentence=Left", "speed_up=Left"} << ""
                                               << ""
                                               << "";
    QTest::newRow("disabled panel item") << QStringList{"record=Return", "!assess=Return"} << ""
                                         << ""
                                         << "";
    QTest::newRow("case and spelling") << QStringList{"toggle_en=ctrl+k", "toggle_zh=Ctrl+K"} << "仅显示英文"
                                       << "仅显示中文"
                                       << "Ctrl+K";
    // Keys are compared by meaning, not by text, so PageUp and pgup match. The reported text is
    // still the second item's own spelling, here ctrl+pgup.
    QTest::newRow("PageUp as the key field writes it, PgUp as Qt does")
        << QStringList{"toggle_en=Ctrl+PageUp", "toggle_zh=ctrl+pgup"} << "仅显示英文"
        << "仅显示中文"
        << "ctrl+pgup";
    // A blank key means unbound, so two blank ones do not clash, even when one consists of spaces.
    QTest::newRow("empty keys") << QStringList{"toggle_en=", "toggle_zh=  "} << ""
                                << ""
                                << "";
    // Texts that name no real key must not be taken for the same key just because both fail to
    // parse.
    QTest::newRow("two different unreadable texts") << QStringList{"toggle_en=Foo+Q", "toggle_zh=Bar+Q"} << ""
                                                    << ""
                                                    << "";
    // A command missing from the table counts with the main-window ones. Its " Space " matches
    // Space and is reported trimmed.
    QTest::newRow("command outside the table")
        << QStringList{"play_pause=Space", "my_macro= Space "} << "播放/暂停"
        << "自定义指令"
        << "Space";
    // F3 clashes earlier in the list, but the F4 pair belongs to the panel, and that group is
    // searched first.
    QTest::newRow("panel group reported first")
        << QStringList{"play_pause=F3", "toggle_en=F3", "record=F4", "assess=F4"} << "开始/停止录音"
        << "评分"
        << "F4";
}

void TestShortcutDialog::conflicts()
{
    QFETCH(QStringList, items);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, sequence);

    const auto conflict = shortcut_keys::find_conflict(items_of(items));
    // An empty `first` in the row stands for "no conflict", so the other expected columns mean
    // something only when a conflict is found.
    QCOMPARE(conflict.has_value(), !first.isEmpty());
    if (!conflict)
        return;
    QCOMPARE(conflict->first, first);
    QCOMPARE(conflict->second, second);
    QCOMPARE(conflict->sequence, sequence);
}

void TestShortcutDialog::item_dialog_builds_the_item()
{
    // Editing a table command: the command is fixed; an emptied key field means its default.
    const Settings current = items_of({"!next_sentence=Ctrl+K"})[0];
    // Each choice holds command, label and default key. The default, Right, is what item() returns
    // below once the field has been emptied.
    ShortcutItemDialog edit({{"next_sentence", "下一句", "Right"}}, current);
    QCOMPARE(edit.windowTitle(), QStringLiteral("修改快捷键"));
    QVERIFY(!edit.command_box->isEnabled());
    QCOMPARE(edit.key_edit->text(), QStringLiteral("Ctrl+K"));
    QVERIFY(!edit.chk_enabled->isChecked());
    QTest::keyClick(edit.key_edit, Qt::Key_Backspace);
    QCOMPARE(edit.key_edit->text(), QString());
    edit.chk_enabled->setChecked(true);
    const Settings item = edit.item();
    QCOMPARE(item["command"], "next_sentence");
    QCOMPARE(item["name"], "下一句");
    QCOMPARE(item["sequence"], "Right");
    QCOMPARE(item["enabled"], true);
    // The form treats the two flags separately: ticking enabled leaves global at the false it had
    // in `current`. The check box in the settings table, by contrast, switches both.
    QCOMPARE(item["global"], false);

    // Adding: both flags start on (so does a missing flag), and the typed key is kept trimmed.
    ShortcutItemDialog add(
        {{"ab_loop", "AB 循环", "Ctrl+Space"}, {"pronounce", "朗读当前单词/句子", "Shift+Space"}});
    QCOMPARE(add.windowTitle(), QStringLiteral("添加快捷键"));
    QVERIFY(add.command_box->isEnabled());
    QVERIFY(add.chk_enabled->isChecked() && add.chk_global->isChecked());
    // Picks the second choice, pronounce; the typed Ctrl+P then takes the place of its default
    // Shift+Space.
    add.command_box->setCurrentIndex(1);
    QTest::keyClick(add.key_edit, Qt::Key_P, Qt::ControlModifier);
    const Settings added = add.item();
    QCOMPARE(added["command"], "pronounce");
    QCOMPARE(added["name"], "朗读当前单词/句子");
    QCOMPARE(added["sequence"], "Ctrl+P");

    // A command outside the table has no default key to fall back on.
    ShortcutItemDialog own({{"my_macro", "自定义指令", ""}}, items_of({"my_macro=F8"})[0]);
    QTest::keyClick(own.key_edit, Qt::Key_Delete);
    QCOMPARE(own.item()["sequence"], "");
}

// Removing a table command blanks its row and switches it off, and the row is saved that way so
// that the default key stays away. Removing a command outside the table deletes its row.
void TestShortcutDialog::remove_keeps_an_empty_disabled_row()
{
    ShortcutSettingsDialog dialog;
    const int row = row_of(dialog, "ab_loop");
    QVERIFY(row >= 0);
    dialog.table->selectRow(row);
    dialog.btn_remove->click();
    QCOMPARE(dialog.table->rowCount(), int(SHORTCUT_COMMANDS.size()));
    // Column 0 holds the check box, column 1 the key and column 2 the label.
    QCOMPARE(dialog.table->item(row, 0)->checkState(), Qt::Unchecked);
    QCOMPARE(dialog.table->item(row, 1)->text(), QString());
    QCOMPARE(dialog.table->item(row, 2)->text(), QStringLiteral("单句循环"));
    dialog.btn_save->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // load_shortcuts_data() returns the full list, disabled items included, while load_shortcuts()
    // maps commands to the keys in force. Only the second one drops the removed command.
    const Settings stored = load_shortcuts_data()["items"][row];
    QCOMPARE(stored, Settings({{"command", "ab_loop"},
                               {"name", "单句循环"},
                               {"sequence", ""},
                               {"enabled", false},
                               {"global", false}}));
    QVERIFY(!load_shortcuts().contains("ab_loop")); // the default key does not come back
    QVERIFY(load_shortcuts().contains("play_pause"));

    // A command outside the table leaves the list altogether.
    Settings data = load_shortcuts_data();
    // Appended after the table commands, the item shows up in the last row, and removing it brings
    // the count back to the table's size.
    data["items"].push_back(items_of({"my_macro=F8"})[0]);
    save_shortcuts_data(data);
    ShortcutSettingsDialog again;
    QCOMPARE(again.table->item(again.table->rowCount() - 1, 2)->text(), QStringLiteral("自定义指令"));
    again.table->selectRow(again.table->rowCount() - 1);
    again.btn_remove->click();
    QCOMPARE(again.table->rowCount(), int(SHORTCUT_COMMANDS.size()));
    QCOMPARE(row_of(again, "my_macro"), -1);
}

void TestShortcutDialog::check_box_switches_enabled_and_global()
{
    ShortcutSettingsDialog dialog;
    const int row = row_of(dialog, "toggle_en");
    // Changing the check state updates the item list directly; the flags are compared before
    // anything is saved.
    dialog.table->item(row, 0)->setCheckState(Qt::Unchecked);
    QCOMPARE(dialog.items()[row]["enabled"], false);
    QCOMPARE(dialog.items()[row]["global"], false);
    QCOMPARE(dialog.items()[row]["sequence"], "Shift+E"); // the key itself stays
    dialog.btn_save->click();
    QVERIFY(!load_shortcuts().contains("toggle_en"));
}

// With fresh settings each table command already has a row, so there is nothing to offer and a
// message box appears instead of the item form.
void TestShortcutDialog::add_with_no_command_left_informs()
{
    ShortcutSettingsDialog dialog;
    QString title, text;
    // The texts are copied out inside the callback, because the box may no longer exist once
    // click() returns.
    when_open<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    dialog.btn_add->click();
    QCOMPARE(title, QStringLiteral("提示"));
    QCOMPARE(text, QStringLiteral("所有可用指令都已配置快捷键。"));
    QCOMPARE(dialog.table->rowCount(), int(SHORTCUT_COMMANDS.size()));
}

void TestShortcutDialog::moving_keeps_the_selection()
{
    ShortcutSettingsDialog dialog;
    const int last = dialog.table->rowCount() - 1;
    // With nothing selected, value(0) yields a default range whose top row is -1, so a lost
    // selection fails the comparison instead of reading past the list.
    auto selected = [&] { return dialog.table->selectedRanges().value(0).topRow(); };

    dialog.table->selectRow(1); // prev_sentence
    dialog.btn_down->click();
    QCOMPARE(selected(), 2);
    QCOMPARE(dialog.items()[2]["command"], "prev_sentence");
    QCOMPARE(dialog.table->item(2, 2)->text(), QStringLiteral("上一句"));
    // prev_sentence starts in row 1, went down to row 2, and two steps up take it through row 1 to
    // row 0, which pushes play_pause from row 0 to row 1.
    dialog.btn_up->click();
    dialog.btn_up->click();
    QCOMPARE(selected(), 0);
    QCOMPARE(dialog.items()[0]["command"], "prev_sentence");
    dialog.btn_up->click(); // at the top: nothing
    QCOMPARE(selected(), 0);
    QCOMPARE(dialog.items()[0]["command"], "prev_sentence");

    dialog.table->selectRow(last);
    const Settings last_item = dialog.items()[last];
    dialog.btn_down->click(); // at the bottom: nothing
    QCOMPARE(selected(), last);
    QCOMPARE(dialog.items()[last], last_item);

    dialog.btn_save->click();
    // The file keeps the dialog's order (reading it back for the dialog puts table commands in
    // table order again).
    const Settings stored = load_settings()["shortcuts"]["items"];
    QCOMPARE(stored[0]["command"], "prev_sentence");
    QCOMPARE(stored[1]["command"], "play_pause");
}

// A save with two clashing keys must show the message, leave the file untouched and keep the
// dialog open for a correction.
void TestShortcutDialog::conflict_keeps_the_dialog_open()
{
    Settings data = load_shortcuts_data();
    data["items"][7]["sequence"] = "Left"; // speed_up on prev_sentence's key
    save_shortcuts_data(data);
    // Taken after the clashing key has been stored, so a later difference can come only from the
    // dialog.
    const QByteArray before = file_bytes(home_->data("settings.json"));

    ShortcutSettingsDialog dialog;
    dialog.show();
    // An unsaved change that would alter the file if the refused save wrote anything; the last
    // check shows that the accepted save does store it.
    dialog.chk_ignore_defaults->setChecked(true);
    QString title, text;
    when_open<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    dialog.btn_save->click();
    QCOMPARE(title, QStringLiteral("快捷键冲突"));
    QCOMPARE(text,
             QStringLiteral(
                 "「上一句」与「播放加速」都绑定了 Left，同一场景下会互相冲突、双双失效。请改掉其中一个。"));
    QVERIFY(dialog.isVisible());
    // Rejected is also the result a dialog starts with, so this check means "not accepted" and
    // needs the visibility check beside it.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(file_bytes(home_->data("settings.json")), before);

    // Still editable: switching one of the two off lets the save through.
    dialog.table->item(7, 0)->setCheckState(Qt::Unchecked);
    dialog.btn_save->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(load_shortcuts_data()["ignore_defaults"], true);
}

void TestShortcutDialog::cancel_writes_nothing()
{
    // Writes the settings once so that the file exists before the snapshot; otherwise two missing
    // files would compare as equal.
    save_shortcuts_data(load_shortcuts_data());
    const QByteArray before = file_bytes(home_->data("settings.json"));
    ShortcutSettingsDialog dialog;
    dialog.show();
    // Changes a row, its position and the defaults switch, so a write by any of these steps would
    // show up in the file.
    dialog.table->selectRow(0);
    dialog.btn_remove->click();
    dialog.btn_down->click();
    dialog.chk_ignore_defaults->setChecked(true);
    dialog.btn_cancel->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(file_bytes(home_->data("settings.json")), before);
}

void TestShortcutDialog::open_main_window()
{
    w_ = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player_));
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    // Stops the window's timer so that its ticks cannot run in the middle of a test.
    w_->_timer.stop();
}

// Triggers the menu entry and runs `act` inside the dialog's event loop. If `act` left the dialog
// open, trigger() would not return.
void TestShortcutDialog::through_menu(std::function<void(ShortcutSettingsDialog *)> act)
{
    bool opened = false;
    when_open<ShortcutSettingsDialog>([&](ShortcutSettingsDialog *dialog) {
        opened = true;
        act(dialog);
    });
    QVERIFY(w_->act_shortcut_settings->isEnabled());
    w_->act_shortcut_settings->trigger();
    // Catches the case where no such dialog appeared. A failed QVERIFY leaves only this helper,
    // which is why callers test currentTestFailed() afterwards.
    QVERIFY(opened);
    // Closing a modal dialog does not make the main window active at once, and the callers type
    // keys into it next.
    w_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
}

// old_key is the command's default and must work before the change; `stored` is the spelling
// expected in the settings after new_key has been pressed in the item form.
void TestShortcutDialog::new_key_works_in_main_window_at_once_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("new_key"); // key | modifiers, pressed in the key field
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("old_key");

    QTest::newRow("play/pause on P") << "play_pause" << int(Qt::Key_P) << "P" << int(Qt::Key_Space);
    QTest::newRow("speed up on Ctrl+Page Down")
        << "speed_up" << (Qt::ControlModifier | Qt::Key_PageDown).toCombined() << "Ctrl+PageDown"
        << int(Qt::Key_Up);
}

// Rebinds a command through the dialogs while the main window stays open, then checks that the new
// key acts and the old one no longer does, without a restart.
void TestShortcutDialog::new_key_works_in_main_window_at_once()
{
    QFETCH(QString, command);
    QFETCH(int, new_key);
    QFETCH(QString, stored);
    QFETCH(int, old_key);
    open_main_window();
    // What the command visibly does.
    auto effect = [&] {
        // One number serves both rows: the fake player's toggle count for play_pause, and the
        // index in the speed box for speed_up.
        return command == "play_pause" ? player_->toggles : w_->playback()->speed_combo()->currentIndex();
    };
    auto press = [&](int combined) {
        const QKeyCombination k = QKeyCombination::fromCombined(combined);
        QTest::keyClick(w_.get(), k.key(), k.keyboardModifiers());
    };
    const int untouched = effect();
    press(old_key);
    QVERIFY(effect() != untouched); // bound to the old key before the change

    QString item_title;
    through_menu([&](ShortcutSettingsDialog *dialog) {
        dialog->table->selectRow(row_of(*dialog, command.toUtf8().constData()));
        // Armed before btn_edit is clicked, since that click blocks until the item form closes.
        // Until the form appears, the polls see the settings dialog and keep waiting.
        when_open<ShortcutItemDialog>([&](ShortcutItemDialog *item) {
            item_title = item->windowTitle();
            const QKeyCombination k = QKeyCombination::fromCombined(new_key);
            QTest::keyClick(item->key_edit, k.key(), k.keyboardModifiers());
            item->accept();
        });
        dialog->btn_edit->click();
        dialog->btn_save->click();
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(item_title, QStringLiteral("修改快捷键"));
    QCOMPARE(QString::fromStdString(load_shortcuts()[command.toStdString()].get<std::string>()), stored);

    // Measured again here because the first press of the old key has already changed the value.
    const int before = effect();
    press(new_key);
    const int after_new = effect();
    QVERIFY(after_new != before);
    press(old_key);
    QCOMPARE(effect(), after_new);
}

// Removing the loop command must take its default key out of the running window as well as out of
// the settings.
void TestShortcutDialog::removed_loop_key_no_longer_toggles()
{
    open_main_window();
    // The shortcut acts by clicking the loop button, so counting its clicks shows whether the key
    // is live. The spy adds up over the whole test, hence an unchanged 1 at the end.
    QSignalSpy loop_clicks(w_->btn_loop, &QPushButton::clicked);
    QTest::keyClick(w_.get(), Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(loop_clicks.count(), 1); // the default key works before the change

    through_menu([&](ShortcutSettingsDialog *dialog) {
        dialog->table->selectRow(row_of(*dialog, "ab_loop"));
        dialog->btn_remove->click();
        dialog->btn_save->click();
    });
    if (QTest::currentTestFailed())
        return;
    // The defaults are still in use, so the key's silence below comes from the stored empty row
    // and not from defaults being switched off.
    QCOMPARE(load_shortcuts_data()["ignore_defaults"], false);
    QTest::keyClick(w_.get(), Qt::Key_Space, Qt::ControlModifier);
    QCOMPARE(loop_clicks.count(), 1);
}

// Supplies main() with a QApplication. The .moc include that follows is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestShortcutDialog)
#include "test_shortcut_dialog.moc"
