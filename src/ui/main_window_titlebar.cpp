/*
 * Builds the window's own title bar, with the menu bar on the left and the window buttons on the
 * right, and fills its menus. _build_title_bar has to run before _build_menus, which adds to
 * title_menubar and also takes actions from the playback, playlist, line pause and help
 * controllers. The remaining methods keep the maximize and pin buttons in step with the window.
 * The pin state lives in three places, the window flag, the button and the always_on_top setting,
 * and the flag is what a click is judged by.
 */
#include "ui/controllers/help_controller.h"
#include "ui/controllers/line_pause_controller.h"
#include "ui/controllers/playlist_controller.h"
#include "ui/main_window.h"

#include "storage/settings.h"
#include "ui/styles.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace {

// Without a focus policy of its own the button would take keyboard focus when clicked, away from
// the widget the user was working in.
QPushButton *title_button(const QString &text, const QString &tip, int width, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFixedSize(width, 30);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

} // namespace

void MainWindow::_build_title_bar()
{
    title_bar = new QWidget(this);
    title_bar->setObjectName(QStringLiteral("title_bar"));
    title_bar->setFixedHeight(30);
    // Mouse moves are delivered even while no button is held down.
    title_bar->setMouseTracking(true);
    // Lets the style sheet paint the background of this plain QWidget.
    title_bar->setAttribute(Qt::WA_StyledBackground);
    title_bar->setStyleSheet(TITLE_BAR_STYLE);
    auto *h = new QHBoxLayout(title_bar);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);

    title_menubar = new QMenuBar(title_bar);
    // On platforms with a global menu bar Qt would otherwise move the menus out of this title bar.
    title_menubar->setNativeMenuBar(false);
    title_menubar->setFixedHeight(30);
    title_menubar->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    h->addWidget(title_menubar);
    // The stretch takes up the free width, which pushes the buttons added later to the right edge.
    h->addStretch();

    btn_pin = title_button(QStringLiteral("🖈"), QStringLiteral("置顶窗口"), 36, title_bar);
    btn_pin->setObjectName(QStringLiteral("btn_pin"));
    btn_pin->setCheckable(true);
    btn_minimize = title_button(QStringLiteral("−"), QStringLiteral("最小化"), 36, title_bar);
    btn_maximize = title_button(QStringLiteral("□"), QStringLiteral("最大化"), 36, title_bar);
    btn_fullscreen_title = title_button(QStringLiteral("⛶"), QStringLiteral("全屏"), 36, title_bar);
    btn_close = title_button(QStringLiteral("×"), QStringLiteral("关闭"), 46, title_bar);
    btn_close->setObjectName(QStringLiteral("btn_close"));
    for (QPushButton *b : {btn_pin, btn_minimize, btn_maximize, btn_fullscreen_title, btn_close})
        h->addWidget(b);

    connect(btn_pin, &QPushButton::clicked, this, &MainWindow::_toggle_pin);
    connect(btn_minimize, &QPushButton::clicked, this, &MainWindow::showMinimized);
    connect(btn_maximize, &QPushButton::clicked, this, &MainWindow::_toggle_maximize);
    connect(btn_close, &QPushButton::clicked, this, &MainWindow::close);

    _install_frameless_filter(title_bar);
}

void MainWindow::_build_menus()
{
    // Creates an action owned by the window. An action without a key goes into the menu alone and
    // is not added to the window.
    auto add = [this](QMenu *menu, const QString &text, const QKeySequence &key = {}) {
        auto *a = new QAction(text, this);
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a); // window-wide even while the menu is closed
        }
        menu->addAction(a);
        return a;
    };
    // A controller's own action keeps its shortcut window-wide, as the ones made here do.
    auto place = [this](QMenu *menu, QAction *a) {
        // The shortcut is looked at once, while the menus are built, so a controller must have set
        // it on its action by then.
        if (!a->shortcut().isEmpty()) {
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a);
        }
        menu->addAction(a);
    };
    QMenu *file = title_menubar->addMenu(QStringLiteral("文件"));
    place(file, _playback->open_action());
    act_open_network_video =
        add(file, QStringLiteral("打开网络视频..."), QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    place(file, _playlist->open_folder_action());
    act_open_en_sub = add(file, QStringLiteral("加载英文字幕"));
    act_open_zh_sub = add(file, QStringLiteral("加载中文字幕"));
    file->addSeparator();
    act_live_subtitle = add(file, QStringLiteral("实时字幕"));
    act_live_subtitle->setCheckable(true);
    file->addSeparator();
    act_exit = add(file, QStringLiteral("退出"));

    // Left empty here; _populate_video_menu fills it from the current state of the video.
    video_menu = title_menubar->addMenu(QStringLiteral("视频"));

    QMenu *study = title_menubar->addMenu(QStringLiteral("学习"));
    act_vocab = add(study, QStringLiteral("生词本"));
    act_review = add(study, QStringLiteral("艾宾浩斯复习"));
    act_stats = add(study, QStringLiteral("学习统计"));
    study->addSeparator();
    study->addAction(_line_pause->action());

    QMenu *settings = title_menubar->addMenu(QStringLiteral("设置"));
    act_settings = add(settings, QStringLiteral("AI接口设置"));
    settings->addSeparator();
    act_subtitle_font = add(settings, QStringLiteral("字幕字号"));
    act_shortcut_settings = add(settings, QStringLiteral("快捷键设置"));
    settings->addSeparator();
    // show_settings reads this action's enabled state for its download buttons and triggers it on
    // their behalf, so disabling it here also disables them the next time the dialog opens.
    act_download_models = add(settings, QStringLiteral("下载本地模型"));

    QMenu *help = title_menubar->addMenu(QStringLiteral("帮助"));
    place(help, _help->manual_action());
    place(help, _help->check_update_action());
    place(help, _help->donate_action());

    connect(act_open_network_video, &QAction::triggered, this, &MainWindow::open_network_video);
    connect(act_open_en_sub, &QAction::triggered, this, &MainWindow::open_english_subtitle);
    connect(act_open_zh_sub, &QAction::triggered, this, &MainWindow::open_chinese_subtitle);
    connect(act_settings, &QAction::triggered, this, &MainWindow::show_settings);
    connect(act_subtitle_font, &QAction::triggered, this, &MainWindow::show_subtitle_font_dialog);
    connect(act_shortcut_settings, &QAction::triggered, this, &MainWindow::show_shortcut_settings);
    connect(act_vocab, &QAction::triggered, this, &MainWindow::show_vocab);
    connect(act_review, &QAction::triggered, this, &MainWindow::show_review);
    connect(act_stats, &QAction::triggered, this, &MainWindow::show_stats);
    connect(act_exit, &QAction::triggered, this, &MainWindow::close);
    connect(act_download_models, &QAction::triggered, this, &MainWindow::show_model_download);
    // Only the learner's click switches: unchecking from code (a refused start) must not
    // run the switch-off again.
    connect(act_live_subtitle, &QAction::triggered, this, &MainWindow::toggle_live_subtitle);
}

void MainWindow::_toggle_maximize()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    _update_maximize_button();
}

void MainWindow::_update_maximize_button()
{
    // The check allows a call before the title bar has been built.
    if (btn_maximize)
        btn_maximize->setText(isMaximized() ? QStringLiteral("❐") : QStringLiteral("□"));
}

void MainWindow::_apply_always_on_top_from_settings()
{
    const bool want = setting_bool(load_settings(), "always_on_top", false);
    const bool has = windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    // Changing a window flag hides the window in Qt, so nothing is touched when the flag already
    // matches, and the window is shown again only if it was visible. A window still hidden at
    // startup stays hidden.
    if (want != has) {
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, want);
        if (visible)
            show();
    }
    // setChecked does not emit clicked, so _toggle_pin is not run by this.
    btn_pin->setChecked(want);
}

void MainWindow::_toggle_pin()
{
    // Taken from the window flag, not from the button, whose check state the click has already
    // flipped.
    const bool on = !windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    // setWindowFlag has just hidden the window the user clicked in.
    show();
    show_status(on ? QStringLiteral("已置顶窗口") : QStringLiteral("已取消置顶"), 2000);
    // Stored for _apply_always_on_top_from_settings to read back.
    update_settings([on](Settings &s) { s["always_on_top"] = on; });
    btn_pin->setChecked(on);
}
