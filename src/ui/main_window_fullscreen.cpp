#include "ui/main_window.h"

#include "storage/settings.h"
#include "ui/playback_math.h"
#include "ui/player/vlc_widget.h"
#include "ui/subtitles/subtitle_label.h"
#include "ui/widgets/seek_slider.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cmath>

namespace {

const char *const FS_BAR_STYLE =
    "QWidget#fsBar { background-color: rgba(18, 18, 18, 235); border-top: 1px solid #333333; }"
    "QLabel { color: #e8e8e8; font-size: 13px; background: transparent; }"
    "QPushButton { background: transparent; border: none; color: #e8e8e8; font-size: 18px; padding: 0; }"
    "QPushButton:hover { color: #4fc3f7; }"
    "QSlider::groove:horizontal { height: 4px; background: #444444; border-radius: 2px; }"
    "QSlider::sub-page:horizontal { background: #4fc3f7; border-radius: 2px; }"
    "QSlider::handle:horizontal { background: white; width: 12px; margin: -5px 0; border-radius: 6px; }";

const char *const FS_TOP_BAR_STYLE =
    "QWidget#fsTopBar { background-color: rgba(18, 18, 18, 235); border-bottom: 1px solid #333333; }"
    "QMenuBar { background: transparent; color: #cccccc; border: none; font-size: 13px; }"
    "QMenuBar::item { padding: 6px 12px; background: transparent; }"
    "QMenuBar::item:selected { background-color: #333333; border-radius: 3px; color: white; }"
    "QMenuBar::item:pressed { background-color: #3a3a3a; }"
    "QMenu { background-color: #222222; color: #cccccc; border: 1px solid #3a3a3a; }"
    "QMenu::item { padding: 6px 24px 6px 20px; }"
    "QMenu::item:selected { background-color: #333333; color: white; }"
    "QMenu::separator { height: 1px; background: #3a3a3a; margin: 4px 8px; }";

// A floating bar: its own top-level window, because libVLC's native child window would
// cover an ordinary child widget. It never takes the keyboard from the main window.
QWidget *floating_bar(QWidget *owner, const char *name, const char *style)
{
    auto *bar = new QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                       | Qt::WindowDoesNotAcceptFocus);
    bar->setObjectName(QString::fromLatin1(name));
    bar->setAttribute(Qt::WA_ShowWithoutActivating);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setStyleSheet(QString::fromLatin1(style));
    return bar;
}

QPushButton *fs_button(const QString &text, const QString &tip, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setFixedSize(28, 28);
    b->setToolTip(tip);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

bool menubar_has_open_menu(QMenuBar *bar)
{
    if (!bar)
        return false;
    const auto actions = bar->actions();
    for (QAction *a : actions)
        if (a->menu() && a->menu()->isVisible())
            return true;
    return false;
}

// Shows a hidden bar at its place, or hides a visible one.
void show_bar_at(QWidget *bar, bool want, const QRect &place)
{
    if (want && !bar->isVisible()) {
        bar->setGeometry(place);
        bar->show();
        bar->raise();
    } else if (!want && bar->isVisible()) {
        bar->hide();
    }
}

} // namespace

void MainWindow::_init_fullscreen_state()
{
    _fs_active = false;
    _pre_fullscreen_state.reset();
    btn_fullscreen_title->setEnabled(true);
    connect(btn_fullscreen_title, &QPushButton::clicked, this, &MainWindow::toggle_fullscreen);
    video_menu->setEnabled(true);
    connect(video_menu, &QMenu::aboutToShow, this, &MainWindow::_on_video_menu_about_to_show);
    connect(video, &VlcWidget::context_menu_requested, this, &MainWindow::show_video_context_menu);
    connect(video, &VlcWidget::position_changed, this,
            [this](double pos) { _update_fs_bar(pos, _playback->duration()); });
}

void MainWindow::toggle_fullscreen()
{
    if (_fs_active)
        _exit_fullscreen();
    else
        _enter_fullscreen();
}

void MainWindow::_enter_fullscreen()
{
    if (_fs_active)
        return;
    FullscreenSnapshot snap;
    snap.ai_visible = ai_sidebar && ai_sidebar->isVisible();
    snap.subtitle_visible = subtitle_label->isVisible();
    snap.control_panel_visible = control_panel->isVisible();
    snap.titlebar_visible = title_bar->isVisible();
    snap.playlist_visible = playlist_panel && playlist_panel->isVisible();
    snap.status_bar_visible = statusBar()->isVisible();
    snap.window_state = windowState();
    snap.geometry = geometry();
    snap.normal_geometry = normalGeometry();
    _pre_fullscreen_state = snap;

    // The video surface stays where it is: moving it to another window would give it a new
    // native handle, and libVLC loses the picture with the old one.
    // The status bar too: left alone it kept a strip under the picture.
    for (QWidget *w :
         {ai_sidebar, title_bar, control_panel, playlist_panel, static_cast<QWidget *>(statusBar())})
        if (w)
            w->hide();
    _fs_active = true;
    _apply_fullscreen_subtitles();
    showFullScreen();
    // Without a window manager that understands fullscreen the request changes nothing on
    // screen: cover the screen ourselves then.
    QTimer::singleShot(200, this, [this] {
        QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (!_fs_active || !s || geometry() == s->geometry())
            return;
        setGeometry(s->geometry()); // this drops the fullscreen flag: set it again
        setWindowState(windowState() | Qt::WindowFullScreen);
    });

    if (!_fs_bar)
        _build_fs_bar();
    if (!_fs_top_bar)
        _build_fs_top_bar();
    if (!_fs_poll_timer) {
        _fs_poll_timer = new QTimer(this);
        connect(_fs_poll_timer, &QTimer::timeout, this, &MainWindow::_fs_poll);
    }
    _fs_poll_timer->start(FS_POLL_INTERVAL);
}

void MainWindow::_hide_fs_bars()
{
    if (_fs_poll_timer)
        _fs_poll_timer->stop();
    _fs_bar_dragging = false;
    _playback->set_slider_dragging(false);
    if (_fs_bar)
        _fs_bar->hide();
    if (_fs_top_bar)
        _fs_top_bar->hide();
}

void MainWindow::_exit_fullscreen()
{
    if (!_fs_active)
        return;
    _hide_fs_bars();
    _dock_subtitles();
    const FullscreenSnapshot snap = _pre_fullscreen_state.value_or(FullscreenSnapshot{});
    const std::pair<QWidget *, bool> areas[] = {{ai_sidebar, snap.ai_visible},
                                                {subtitle_label, snap.subtitle_visible},
                                                {control_panel, snap.control_panel_visible},
                                                {title_bar, snap.titlebar_visible},
                                                {playlist_panel, snap.playlist_visible},
                                                {statusBar(), snap.status_bar_visible}};
    for (const auto &[widget, visible] : areas)
        if (widget && visible)
            widget->show();
    _fs_active = false;

    // Back to the normal window at its old place first, so a maximised window also
    // un-maximises later to where it was before.
    showNormal();
    const QRect normal = snap.normal_geometry.isValid() ? snap.normal_geometry : snap.geometry;
    if (normal.isValid())
        setGeometry(normal);
    if (snap.window_state.testFlag(Qt::WindowMaximized))
        showMaximized();
    else if (snap.window_state.testFlag(Qt::WindowMinimized))
        showMinimized();
    _update_maximize_button();
}

void MainWindow::_build_fs_bar()
{
    _fs_bar = floating_bar(this, "fsBar", FS_BAR_STYLE);
    _fs_bar->setFixedHeight(FS_BAR_HEIGHT);
    auto *h = new QHBoxLayout(_fs_bar);
    h->setContentsMargins(16, 10, 16, 10);
    h->setSpacing(12);
    _fs_play_button = fs_button(QStringLiteral("⏸"), QStringLiteral("播放 / 暂停"), _fs_bar);
    _fs_slider = new QSlider(Qt::Horizontal, _fs_bar);
    _fs_slider->setRange(0, 1000);
    _fs_slider->setFocusPolicy(Qt::NoFocus);
    jump_to_click(_fs_slider);
    _fs_time_label = new QLabel(QStringLiteral("00:00 / 00:00"), _fs_bar);
    _fs_time_label->setFocusPolicy(Qt::NoFocus);
    _fs_exit_button = fs_button(QStringLiteral("⤢"), QStringLiteral("退出全屏"), _fs_bar);
    h->addWidget(_fs_play_button);
    h->addWidget(_fs_slider, 1);
    h->addWidget(_fs_time_label);
    h->addWidget(_fs_exit_button);

    connect(_fs_play_button, &QPushButton::clicked, this, [this] { video->pause(); });
    connect(_fs_exit_button, &QPushButton::clicked, this, &MainWindow::toggle_fullscreen);
    connect(_fs_slider, &QSlider::sliderPressed, this, [this] {
        _fs_bar_dragging = true;
        _playback->set_slider_dragging(true);
    });
    // The target comes from this slider, not through the main slider's handler.
    connect(_fs_slider, &QSlider::sliderReleased, this, [this] {
        _fs_bar_dragging = false;
        _playback->seek_from_slider(_fs_slider->value());
    });
}

void MainWindow::_build_fs_top_bar()
{
    _fs_top_bar = floating_bar(this, "fsTopBar", FS_TOP_BAR_STYLE);
    // The menu bar would ask for a little more than the bar's height; the bar's height wins.
    _fs_top_bar->setFixedHeight(FS_TOP_BAR_HEIGHT);
    auto *h = new QHBoxLayout(_fs_top_bar);
    h->setContentsMargins(8, 0, 8, 0);
    _fs_top_menubar = new QMenuBar(_fs_top_bar);
    _fs_top_menubar->setNativeMenuBar(false);
    _fs_top_menubar->setMaximumHeight(FS_TOP_BAR_HEIGHT);
    h->addWidget(_fs_top_menubar);
    h->addStretch();
    // The same actions as the title bar's menus, so keys, checks and enabled states agree;
    // only the video menu is built anew on each opening.
    const auto title_actions = title_menubar->actions();
    for (QAction *entry : title_actions) {
        QMenu *twin = entry->menu();
        if (!twin)
            continue;
        QMenu *menu = _fs_top_menubar->addMenu(twin->title());
        if (twin == video_menu) {
            _fs_top_video_menu = menu;
            connect(menu, &QMenu::aboutToShow, this, [this, menu] {
                menu->clear();
                _populate_video_menu(menu);
            });
            continue;
        }
        menu->addActions(twin->actions());
    }
}

void MainWindow::_fs_poll()
{
    QScreen *screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen || !_fs_bar || !_fs_top_bar)
        return;
    const QRect g = screen->geometry();
    const QPoint p = QCursor::pos();
    const bool on_screen = g.contains(p);

    // The subtitle band lies in the bar's trigger zone: pointing at its words must not call up
    // the bar (which lifts the band away from the pointer), so over the band only the screen's
    // very edge does; once up, the bar stays while the pointer is on the band.
    const bool over_band =
        _fs_subtitle_bar && _fs_subtitle_bar->isVisible() && _fs_subtitle_bar->geometry().contains(p);
    const bool in_zone = on_screen && p.y() >= g.bottom() + 1 - FS_BAR_TRIGGER_HEIGHT;
    const bool at_edge = on_screen && p.y() >= g.bottom() + 1 - FS_BAR_EDGE_HEIGHT;
    const bool want_bottom =
        _fs_bar_dragging || (in_zone && (!over_band || at_edge)) || (over_band && _fs_bar->isVisible());
    show_bar_at(_fs_bar, want_bottom,
                QRect(g.left(), g.bottom() + 1 - FS_BAR_HEIGHT, g.width(), FS_BAR_HEIGHT));

    const bool want_top =
        (on_screen && p.y() <= g.top() + FS_TOP_TRIGGER_HEIGHT) || menubar_has_open_menu(_fs_top_menubar);
    show_bar_at(_fs_top_bar, want_top, QRect(g.left(), g.top(), g.width(), FS_TOP_BAR_HEIGHT));
    _place_fs_subtitles();
}

void MainWindow::_apply_fullscreen_subtitles()
{
    if (!_fs_active)
        return;
    const bool was_shown = _pre_fullscreen_state.value_or(FullscreenSnapshot{}).subtitle_visible;
    if (was_shown && setting_bool(load_settings(), "fullscreen_subtitles", true)) {
        _float_subtitles();
        return;
    }
    _dock_subtitles();
    subtitle_label->hide();
}

void MainWindow::_float_subtitles()
{
    // libVLC's window covers any child widget, so over the picture the band needs a window of
    // its own, like the bars. It is the same band, moved: its words stay live for the card.
    if (!_fs_subtitle_bar) {
        _fs_subtitle_bar =
            new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        _fs_subtitle_bar->setObjectName(QStringLiteral("fsSubtitleBar"));
        _fs_subtitle_bar->setAttribute(Qt::WA_ShowWithoutActivating);
        _fs_subtitle_bar->setFocusPolicy(Qt::NoFocus);
        auto *v = new QVBoxLayout(_fs_subtitle_bar);
        v->setContentsMargins(0, 0, 0, 0);
        connect(subtitle_label->document()->documentLayout(),
                &QAbstractTextDocumentLayout::documentSizeChanged, _fs_subtitle_bar,
                [this] { _place_fs_subtitles(); });
    }
    if (subtitle_label->parentWidget() != _fs_subtitle_bar) {
        subtitle_label->setMinimumHeight(0);
        _fs_subtitle_bar->layout()->addWidget(subtitle_label);
    }
    subtitle_label->show();
    _place_fs_subtitles();
}

void MainWindow::_dock_subtitles()
{
    if (!_fs_subtitle_bar || subtitle_label->parentWidget() != _fs_subtitle_bar)
        return;
    _fs_subtitle_bar->hide();
    auto *content = static_cast<QBoxLayout *>(content_panel->layout());
    content->insertWidget(content->indexOf(control_panel), subtitle_label);
    subtitle_label->setMinimumHeight(SUBTITLE_BAND_MIN_HEIGHT);
}

void MainWindow::_place_fs_subtitles()
{
    if (!_fs_active || !_fs_subtitle_bar || subtitle_label->parentWidget() != _fs_subtitle_bar)
        return;
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The band's frame and padding around the text, as laid out now.
    const int chrome = subtitle_label->height() - subtitle_label->viewport()->height();
    const int content = int(std::ceil(subtitle_label->document()->size().height())) + chrome;
    const std::optional<QRect> bar =
        _fs_bar && _fs_bar->isVisible() ? std::optional<QRect>(_fs_bar->geometry()) : std::nullopt;
    const QRect place = playback::fullscreen_subtitle_rect(screen->geometry(), content, bar);
    if (_fs_subtitle_bar->geometry() != place)
        _fs_subtitle_bar->setGeometry(place);
    // No line (none loaded yet, a gap at the start, both languages switched off): no band.
    const bool has_text = !subtitle_label->toPlainText().trimmed().isEmpty();
    if (has_text && _fs_subtitle_bar->isHidden()) {
        _fs_subtitle_bar->show();
        _fs_subtitle_bar->raise();
    } else if (!has_text && _fs_subtitle_bar->isVisible()) {
        _fs_subtitle_bar->hide();
    }
}

void MainWindow::_update_fs_bar(double pos, double dur)
{
    if (!_fs_bar || !_fs_bar->isVisible())
        return;
    if (dur > 0 && !_fs_bar_dragging)
        _fs_slider->setValue(int(pos / dur * 1000));
    _fs_time_label->setText(playback::_fmt(pos) + QStringLiteral(" / ") + playback::_fmt(dur));
    _fs_play_button->setText(video->is_playing() ? QStringLiteral("⏸") : QStringLiteral("▶"));
}

void MainWindow::_destroy_fs_bar()
{
    _hide_fs_bars();
    _dock_subtitles(); // the band is the main window's, not the floating window's
    delete _fs_subtitle_bar;
    _fs_subtitle_bar = nullptr;
    delete _fs_bar;
    _fs_bar = nullptr;
    _fs_play_button = _fs_exit_button = nullptr;
    _fs_slider = nullptr;
    _fs_time_label = nullptr;
    delete _fs_top_bar;
    _fs_top_bar = nullptr;
    _fs_top_menubar = nullptr;
    _fs_top_video_menu = nullptr;
}
