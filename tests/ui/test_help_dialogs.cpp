/*
 * Checks the handwritten manual against the program it describes, and the help and donation
 * dialogs against the files and actions behind them. The manual tests take the chapters' HTML
 * apart with the helpers below and compare keys, labels and menu paths with the command table and
 * a live main window. The donation tests point the model roots at temporary directories to decide
 * which picture can be found, and cleanup() clears those roots after each test.
 */
#include "fakes/fake_player.h"
#include "fakes/temp_home.h"
#include "models/model_registry.h"
#include "storage/shortcuts.h"
#include "ui/dialogs/donate_dialog.h"
#include "ui/dialogs/help_dialog.h"
#include "ui/dialogs/manual_chapters.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/controllers/help_controller.h"
#include "ui/main_window.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

namespace {

// Plain text of an HTML fragment, the way a reader sees it.
QString plain(const QString &html)
{
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText().trimmed();
}

// The key names inside the key badges of an HTML fragment, found by the badge's own shape.
QStringList badge_keys(const QString &html)
{
    const QString marker = QStringLiteral("KEYMARK");
    // Renders a badge around a marker and splits it there, so what comes before and after the
    // marker is the badge's own HTML. A change of the badge's style needs no change here.
    const QString probe = key_badge(marker);
    const qsizetype at = probe.indexOf(marker);
    // Both halves are escaped to match literally. The lazy group stops at the first closing half,
    // so two badges in one cell give two keys and not one long match.
    const QRegularExpression re(QRegularExpression::escape(probe.left(at)) + QStringLiteral("(.*?)")
                                + QRegularExpression::escape(probe.mid(at + marker.size())));
    QStringList keys;
    for (const auto &m : re.globalMatch(html))
        keys << plain(m.captured(1));
    return keys;
}

// One table row of the shortcut chapter, with both cells as plain text.
struct ShortcutRow {
    QString key;
    QString label;
};

// Rows of the chapter's tables whose first cell is a key badge: (key, command label).
QList<ShortcutRow> shortcut_rows(const QString &html)
{
    // Lets the dot match line breaks too, as a row may be spread over several lines of HTML.
    static const QRegularExpression row_re(QStringLiteral("<tr>(.*?)</tr>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression cell_re(QStringLiteral("<td[^>]*>(.*?)</td>"),
                                            QRegularExpression::DotMatchesEverythingOption);
    QList<ShortcutRow> rows;
    for (const auto &row : row_re.globalMatch(html)) {
        QStringList cells;
        for (const auto &cell : cell_re.globalMatch(row.captured(1)))
            cells << cell.captured(1);
        // Passes over rows without two td cells, such as a heading row made of th cells.
        if (cells.size() < 2)
            continue;
        const QStringList keys = badge_keys(cells[0]);
        // A row with no badge or with several has no single key to pair with a label. Its badges
        // are still checked by the test that reads the whole chapter.
        if (keys.size() == 1)
            rows.append({keys[0], plain(cells[1])});
    }
    return rows;
}

// Gives an empty body when no chapter has the title. The shortcut tests then fail for want of rows
// or badges and do not pass unnoticed.
QString chapter_body(const QString &title)
{
    for (const ManualChapter &c : manual_chapters())
        if (c.title == title)
            return c.body;
    return {};
}

// Compares parsed sequences and not spelling, so "ctrl+o" and "Ctrl+O" are the same key.
bool same_key(const QString &a, const QString &b)
{
    return QKeySequence(a, QKeySequence::PortableText) == QKeySequence(b, QKeySequence::PortableText);
}

// "menu → entry" for every entry and submenu below `menu`, keyed by the top menu's title.
void collect_entries(const QString &top, QMenu *menu, QSet<QString> &paths)
{
    const auto actions = menu->actions();
    for (QAction *a : actions) {
        // Separators usually have no text and would only add empty paths.
        if (!a->text().isEmpty())
            paths << top + QStringLiteral(" → ") + a->text();
        // Passes on the top title and not the submenu's, so an entry two levels down is recorded
        // directly under the top menu, which is the form the manual has to use.
        if (a->menu())
            collect_entries(top, a->menu(), paths);
    }
}

// Returns void because QVERIFY leaves a failing function with a plain return. The failure is
// recorded, but the calling test runs on.
void write_png(const QString &path, int width, int height)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVERIFY(image.save(path));
}

} // namespace

class TestHelpDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The roots are global to the process, so without this a test would hand its deleted temporary
    // directory to the next one.
    void cleanup() { model_registry::set_model_roots(std::nullopt); }
    void chapters_in_order();
    void manual_names_no_host_addresses();
    void shortcut_chapter_names_each_default_key_data();
    void shortcut_chapter_names_each_default_key();
    void shortcut_chapter_names_no_other_keys();
    void manual_menu_paths_exist();
    void manual_reopens_on_the_last_chapter();
    void donation_picture_data();
    void donation_picture();
    void donation_picture_location_data();
    void donation_picture_location();
    void donation_dialog_is_modal_and_goes_away();

private:
    std::unique_ptr<MainWindow> main_window(std::unique_ptr<TempHome> &home);
};

// The home is handed back through the parameter because it must live as long as the window.
// Callers declare it before the window, so the window is destroyed first.
std::unique_ptr<MainWindow> TestHelpDialogs::main_window(std::unique_ptr<TempHome> &home)
{
    home = std::make_unique<TempHome>();
    FakePlayer *player = nullptr;
    auto w = std::make_unique<MainWindow>(nullptr, fake_player_factory(&player));
    w->show();
    return w;
}

void TestHelpDialogs::chapters_in_order()
{
    QStringList titles;
    for (const ManualChapter &c : manual_chapters()) {
        titles << c.title;
        QVERIFY2(!plain(c.body).isEmpty(), qPrintable(c.title));
    }
    // The order counts as well as the titles, since other tests pick chapters by their row.
    const QStringList expected = {
        QStringLiteral("快速上手"),     QStringLiteral("界面总览"),     QStringLiteral("播放与字幕"),
        QStringLiteral("快捷键"),       QStringLiteral("点词释义"),     QStringLiteral("跟读打分"),
        QStringLiteral("AI 陪看助手"),  QStringLiteral("生词本与复习"), QStringLiteral("实时字幕"),
        QStringLiteral("本地模型下载"), QStringLiteral("引擎与密钥"),   QStringLiteral("密钥申请指南"),
        QStringLiteral("常见问题")};
    QCOMPARE(titles, expected);
}

// Addresses change and some lead to pages the program cannot vouch for; the manual names
// consoles and menus instead.
void TestHelpDialogs::manual_names_no_host_addresses()
{
    // Matches a scheme, a www prefix or a dotted name with one of the listed endings.
    // "example.com" is caught, while "assets/donate.png" is not, because png is not in the list.
    static const QRegularExpression host(
        QStringLiteral("://|www\\.|\\b[a-z0-9-]+\\.(com|cn|net|org|io|dev|ai)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    for (const ManualChapter &c : manual_chapters()) {
        const QRegularExpressionMatch m = host.match(c.body);
        QVERIFY2(!m.hasMatch(), qPrintable(c.title + QStringLiteral(": ") + m.captured(0)));
    }
}

void TestHelpDialogs::shortcut_chapter_names_each_default_key_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("default_key");
    // One row for each command, named by its id, so a failure says which command the manual has
    // wrong.
    for (const ShortcutCommand &c : SHORTCUT_COMMANDS)
        QTest::newRow(c.id) << QString::fromUtf8(c.label) << QString::fromUtf8(c.default_key);
}

// The chapter is written by hand: when a default key changes, or a command is added, this
// is where the manual is found out of date.
void TestHelpDialogs::shortcut_chapter_names_each_default_key()
{
    QFETCH(QString, label);
    QFETCH(QString, default_key);
    bool listed = false;
    // Goes on after a match, so a command listed twice must have the right key both times.
    for (const ShortcutRow &row : shortcut_rows(chapter_body(QStringLiteral("快捷键")))) {
        if (row.label != label)
            continue;
        listed = true;
        QVERIFY2(
            same_key(row.key, default_key),
            qPrintable(QStringLiteral("%1: manual says %2, default is %3").arg(label, row.key, default_key)));
    }
    QVERIFY2(listed, qPrintable(label + QStringLiteral(" is missing from the shortcut chapter")));
}

// The other direction of the test above: nothing in the chapter may name a command or a key that
// the table does not have.
void TestHelpDialogs::shortcut_chapter_names_no_other_keys()
{
    const QString body = chapter_body(QStringLiteral("快捷键"));
    QStringList labels, keys;
    for (const ShortcutCommand &c : SHORTCUT_COMMANDS) {
        labels << QString::fromUtf8(c.label);
        keys << QString::fromUtf8(c.default_key);
    }
    for (const ShortcutRow &row : shortcut_rows(body))
        QVERIFY2(labels.contains(row.label),
                 qPrintable(row.label + QStringLiteral(" is no shortcut command")));
    // Reads the whole chapter and not just its tables, so keys named in running text are held to
    // the table as well.
    const QStringList named = badge_keys(body);
    // With no badge found, the loop below would check nothing and still pass.
    QVERIFY(!named.isEmpty());
    for (const QString &key : named) {
        const bool known =
            std::any_of(keys.begin(), keys.end(), [&](const QString &k) { return same_key(k, key); });
        QVERIFY2(known, qPrintable(key + QStringLiteral(" is no default key")));
    }
}

// Every 「menu → entry」 of this program the manual sends the learner to is a menu entry of the main window
// (the video menu as it looks with the mask on) or, under 设置, a page of the settings window. An entry
// renamed or moved is found here rather than by a learner searching for it.
void TestHelpDialogs::manual_menu_paths_exist()
{
    std::unique_ptr<TempHome> home;
    auto w = main_window(home);
    // The mask has to be on before the video menu is refreshed, or the entries would be collected
    // as they look without it.
    w->toggle_subtitle_mask(true);
    // Called directly, which brings the menu up to date without opening it.
    w->_on_video_menu_about_to_show();
    QSet<QString> paths;
    QStringList menus;
    const auto tops = w->title_menubar->actions();
    for (QAction *top : tops) {
        if (!top->menu())
            continue;
        menus << top->text();
        collect_entries(top->text(), top->menu(), paths);
    }
    SettingsDialog settings(w.get());
    // Tabs are added to the paths but not to the menus, so a quote beginning with 设置 is checked
    // only if the menu bar has a menu of that title.
    for (int i = 0; i < settings.tabs->count(); ++i)
        paths << QStringLiteral("设置 → ") + settings.tabs->tabText(i);

    static const QRegularExpression quoted(QStringLiteral("「([^「」→]+) → ([^「」]+)」"));
    int checked = 0;
    for (const ManualChapter &c : manual_chapters()) {
        // Tags are removed first, since markup inside a quoted path would keep it from matching a
        // menu entry.
        for (const auto &m : quoted.globalMatch(plain(c.body))) {
            if (!menus.contains(m.captured(1)))
                continue; // another platform's console            // 「文件 → 加载英文字幕 / 加载中文字幕」
                          // names two entries of one menu.
            for (const QString &entry : m.captured(2).split(QStringLiteral(" / "))) {
                const QString path = m.captured(1) + QStringLiteral(" → ") + entry;
                QVERIFY2(paths.contains(path), qPrintable(c.title + QStringLiteral(": ") + path));
                ++checked;
            }
        }
    }
    // Guards against an empty pass, for example when the manual changes its quotation marks or
    // arrow and nothing matches any more.
    QVERIFY(checked > 0);
}

void TestHelpDialogs::manual_reopens_on_the_last_chapter()
{
    std::unique_ptr<TempHome> home;
    auto w = main_window(home);
    QVERIFY(w->help()->manual_action()->isEnabled());
    w->help()->manual_action()->trigger();
    const auto first = w->findChildren<HelpDialog *>();
    QCOMPARE(first.size(), 1);
    HelpDialog *help = first[0];
    QVERIFY(help->isVisible());
    // The manual is meant to stay open beside the video, so it must not block the main window.
    QVERIFY(!help->isModal());
    QCOMPARE(help->chapter_list()->currentRow(), 0);
    // Both sides are reduced to plain text because the browser writes its own HTML, which never
    // equals the source word for word.
    QCOMPARE(plain(help->browser()->toHtml()), plain(manual_chapters()[0].body));

    // Row 7 is the eighth chapter, far enough from row 0 to tell a remembered row from a fresh
    // start.
    help->chapter_list()->setCurrentRow(7);
    help->close();
    w->help()->manual_action()->trigger();
    // The same object must come back: closing only hides the dialog, and that is how the row is
    // kept.
    QCOMPARE(w->findChildren<HelpDialog *>(), first);
    QVERIFY(help->isVisible());
    QCOMPARE(help->chapter_list()->currentRow(), 7);
    QCOMPARE(plain(help->browser()->toHtml()), plain(manual_chapters()[7].body));
}

void TestHelpDialogs::donation_picture_data()
{
    QTest::addColumn<int>("file_width");  // 0: no file, -1: a file that is no picture
    QTest::addColumn<int>("shown_width"); // 0: the placement text instead
    QTest::addColumn<int>("shown_height");
    QTest::newRow("missing") << 0 << 0 << 0;
    QTest::newRow("unreadable") << -1 << 0 << 0;
    // The file is 1080 by 720, as the test makes the height two thirds of the width. Scaled to 360
    // wide it keeps its shape and becomes 360 by 240.
    QTest::newRow("wide, scaled down") << 1080 << 360 << 240;
    // Already narrower than that, so it stays 300 by 200 and is not blown up.
    QTest::newRow("narrow, as it is") << 300 << 300 << 200;
}

void TestHelpDialogs::donation_picture()
{
    QFETCH(int, file_width);
    QFETCH(int, shown_width);
    QFETCH(int, shown_height);
    QTemporaryDir program;
    // Both roots are the same directory, so no picture from elsewhere can turn up in the rows that
    // expect none.
    model_registry::set_model_roots(model_registry::ModelRoots{program.path(), program.path()});
    const QString path = program.filePath(QStringLiteral("assets/donate.png"));
    if (file_width > 0)
        write_png(path, file_width, file_width * 2 / 3);
    // Has the right name but no image data, so loading it fails even though the file exists.
    if (file_width < 0) {
        QVERIFY(QDir().mkpath(program.filePath(QStringLiteral("assets"))));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }

    DonateDialog dialog;
    dialog.show();
    const QPixmap shown = dialog.image_label()->pixmap();
    if (shown_width == 0) {
        QVERIFY(shown.isNull());
        QCOMPARE(dialog.image_label()->text(),
                 QStringLiteral("未找到收款码图片。\n\n请把收款码保存为软件目录下的\n"
                                "assets/donate.png 后重新打开本窗口。"));
    } else {
        QCOMPARE(shown.size(), QSize(shown_width, shown_height));
    }
    // A missing or broken picture is explained inside the dialog, not by a message box on top of
    // it.
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QMessageBox *>(top) || !top->isVisible(), "an error box was shown");
}

void TestHelpDialogs::donation_picture_location_data()
{
    QTest::addColumn<bool>("beside_program");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<int>("shown_width");
    // Beside the program 200 px wide, among the installed resources 100 px.
    QTest::newRow("installed copy only") << false << true << 100;
    // Both files exist here, and the width of 200 tells which one was taken.
    QTest::newRow("the learner's own copy wins") << true << true << 200;
    QTest::newRow("beside the program only") << true << false << 200;
}

void TestHelpDialogs::donation_picture_location()
{
    QFETCH(bool, beside_program);
    QFETCH(bool, installed);
    QFETCH(int, shown_width);
    QTemporaryDir program, resources;
    model_registry::set_model_roots(model_registry::ModelRoots{program.path(), resources.path()});
    if (beside_program)
        write_png(program.filePath(QStringLiteral("assets/donate.png")), 200, 200);
    if (installed)
        write_png(resources.filePath(QStringLiteral("assets/donate.png")), 100, 100);
    DonateDialog dialog;
    // Both widths are small enough to be shown unscaled, so the pixmap's width names its file. The
    // dialog need not be shown, as the picture is set when it is built.
    QCOMPARE(dialog.image_label()->pixmap().width(), shown_width);
}

void TestHelpDialogs::donation_dialog_is_modal_and_goes_away()
{
    std::unique_ptr<TempHome> home;
    auto w = main_window(home);
    QVERIFY(w->help()->donate_action()->isEnabled());
    bool was_modal = false;
    // Has to be queued before the action is triggered, because the modal dialog holds up that
    // call. The timer then fires inside the dialog's own event loop.
    QTimer::singleShot(0, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<DonateDialog *>(modal)) {
            was_modal = true;
            dialog->findChild<QPushButton *>()->click();
        } else if (modal) {
            // Closes any other modal window, so that a wrong dialog fails the test instead of
            // hanging it.
            modal->close();
        }
    });
    w->help()->donate_action()->trigger();
    QVERIFY(was_modal);
    // The dialog must be deleted after use; one merely hidden would still be found among the
    // window's children.
    QVERIFY(w->findChildren<DonateDialog *>().isEmpty());
}

QTEST_MAIN(TestHelpDialogs)
#include "test_help_dialogs.moc"
