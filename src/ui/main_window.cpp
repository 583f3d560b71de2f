/*
 * Builds the main window and connects the video surface, the study session and the controllers
 * that act on them. The constructor's order matters: the title bar and layout create the widgets,
 * the controllers then take pointers to them, and a file or the last session is opened once these
 * are connected. During playback a timer refreshes the subtitle line; otherwise the session's
 * position reports do. Files given at start, dropped on the window or passed on by the desktop
 * controller all go through open_path. Closing saves the state first and then stops the player,
 * downloads and timers.
 */
#include "ui/main_window.h"
#include "ui/controllers/ai_companion_controller.h"
#include "ui/controllers/desktop_controller.h"
#include "ui/controllers/help_controller.h"
#include "ui/controllers/line_pause_controller.h"
#include "ui/controllers/playback_controller.h"
#include "ui/controllers/playlist_controller.h"
#include "ui/controllers/pronunciation_controller.h"
#include "ui/panels/ai_sidebar.h"
#include "ui/panels/playlist_panel.h"
#include "ui/session/study_session.h"

#include "models/model_download_task.h"
#include "player/core/playable_media.h"
#include "ui/player/vlc_widget.h"
#include "ui/study_logic.h"
#include "ui/styles.h"
#include "ui/subtitles/subtitle_label.h"
#include "ui/widgets/compact_labels.h"
#include "ui/widgets/seek_slider.h"
#include "ui/word_card/word_card.h"
#include "utils/app_info.h"
#include "utils/runtime_log.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// Without focus, a clicked button does not keep the keyboard: Space would otherwise press it
// again, and keys meant for the window would go to the button first.
QPushButton *control_button(const QString &text, QWidget *parent, bool checkable = false)
{
    auto *b = new QPushButton(text, parent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCheckable(checkable);
    return b;
}

} // namespace

MainWindow::MainWindow(QWidget *parent, std::function<std::unique_ptr<PlayerBackend>()> player_factory,
                       const QString &open_file)
    : QMainWindow(parent), _session(new StudySession(this))
{
    // A line stepped to belongs to the list it was taken from.
    connect(_session, &StudySession::en_cues_changed, this, [this] { _stepped_cue.reset(); });

    // 1. Window basics.
    setWindowTitle(
        QStringLiteral("%1 %2").arg(QString::fromUtf8(APP_TITLE_ZH), QString::fromLatin1(APP_VERSION)));
    setObjectName(QStringLiteral("MainWindow"));
    setMinimumSize(1280, 640);
    setStyleSheet(MAIN_STYLE);
    // With no system frame, the window needs its own title bar and the resize filter installed at
    // the end of the constructor.
    setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
    setMouseTracking(true);
    // Kept ahead of the icon, which is read from a ":/assets" resource path.
    register_assets();
    const QIcon icon(QStringLiteral(":/assets/icon.png"));
    if (!icon.isNull())
        setWindowIcon(icon);
    setAcceptDrops(true);

    // 2. Title bar (its menus follow once the controllers that own their actions exist).
    _build_title_bar();

    // 5. The word card, hidden until a word is pointed at.
    auto *card = new WordCard(this, _word_card_services());
    set_word_card(card);
    _card_close_timer.setInterval(150);
    connect(&_card_close_timer, &QTimer::timeout, this, &MainWindow::_maybe_close_word_card);

    // 7. Layout with the video surface, the controllers that drive it, and the menus that
    // carry their actions.
    _build_layout(std::move(player_factory));
    // Both calls need the widgets made by _build_layout. Playback comes first because the
    // pronunciation callbacks use `_playback`.
    _init_playback();
    _init_pronunciation();
    _help = new HelpController(this);
    _build_menus();

    // 8. Fullscreen state, the video menu and the ⛶ button.
    _init_fullscreen_state();

    // 9. Video surface signals.
    _connect_video_signals();

    // 10. Subtitle tick: it runs while a video plays (see _init_playback); paused or with
    // nothing open, a position change (a seek) updates the line instead.
    _timer.setInterval(100);
    connect(&_timer, &QTimer::timeout, this, &MainWindow::update_subtitle);

    // 11–12. Shortcuts, then the file asked for, or else the last video, position and
    // subtitles. Restoring first would start the old video (and its subtitles) only to replace
    // it a moment later.
    _init_shortcuts();
    _desktop =
        new DesktopController(this, _session, video, [this](const QString &path) { return open_path(path); });
    // The flag covers both ways of starting, an asked-for file and the restored session. The
    // branches below have no early return, so it is switched off again after either one.
    _playback->set_opening_at_start(true);
    if (open_file.isEmpty()) {
        _restore_last_state();
    } else if (!open_path(open_file)) {
        // The last session comes back, and the learner still learns why the file did not open.
        const QString refusal = statusBar()->currentMessage();
        // The refusal was read beforehand because the status bar shows one message at a time, and
        // anything shown during the restore would replace it.
        _restore_last_state();
        show_status(refusal, 5000);
    }
    _playback->set_opening_at_start(false);

    // 13. Always on top from the settings; the subtitle mask once the event loop runs.
    _apply_always_on_top_from_settings();
    QTimer::singleShot(0, this, &MainWindow::_restore_subtitle_mask);

    // 15. Frameless resize on the central area.
    _install_frameless_filter(centralWidget());
    resize(1280, 760);
}

MainWindow::~MainWindow() = default;

std::unique_ptr<AppWindow> make_app_window(const QString &open_file)
{
    // The null factory reaches _build_layout as an empty std::function, which selects the default
    // backend there.
    return std::make_unique<MainWindow>(nullptr, nullptr, open_file);
}

void MainWindow::open_handed_files(const QStringList &files) { _desktop->open_handed_files(files); }

// Stacks the title bar over an outer splitter. Its left side holds an inner splitter with the
// playlist beside the video, subtitle and control column; its right side is the AI sidebar.
// `title_bar` must exist already, and the members set here are what the later _init_ methods work
// with.
void MainWindow::_build_layout(std::function<std::unique_ptr<PlayerBackend>()> player_factory)
{
    auto *central = new QWidget(this);
    auto *root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(title_bar);

    auto *splitter = new QSplitter(Qt::Horizontal, central);
    auto *left_panel = new QWidget(splitter);
    auto *left_layout = new QHBoxLayout(left_panel);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_splitter = new QSplitter(Qt::Horizontal, left_panel);
    left_layout->addWidget(left_splitter);

    content_panel = new QWidget(left_splitter);
    auto *content = new QVBoxLayout(content_panel);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);

    video_container = new QWidget(content_panel);
    auto *grid = new QGridLayout(video_container);
    grid->setContentsMargins(0, 0, 0, 0);
    video = new VlcWidget(video_container,
                          player_factory ? std::move(player_factory) : VlcWidget::default_backend_factory());
    grid->addWidget(video, 0, 0);
    // The one stretch factor in this column: spare height goes to the video, while the subtitle
    // band and the controls keep the height they ask for.
    content->addWidget(video_container, 1);

    subtitle_label = new SubtitleLabel(content_panel);
    subtitle_label->setMinimumHeight(SUBTITLE_BAND_MIN_HEIGHT);
    content->addWidget(subtitle_label);
    connect(subtitle_label, &SubtitleLabel::word_clicked, this, &MainWindow::on_word_clicked);
    connect(subtitle_label, &SubtitleLabel::word_hovered, this, &MainWindow::on_word_hovered);
    connect(subtitle_label, &SubtitleLabel::word_hover_left, this, &MainWindow::on_word_hover_left);

    control_panel = new QWidget(content_panel);
    auto *controls = new QVBoxLayout(control_panel);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->addWidget(_build_control_row());
    _playback_widgets.slider = new QSlider(Qt::Horizontal, control_panel);
    QSlider *slider = _playback_widgets.slider;
    slider->setRange(0, 1000);
    slider->setFocusPolicy(Qt::NoFocus);
    jump_to_click(slider);
    controls->addWidget(slider);
    content->addWidget(control_panel);
    auto *playlist = new PlaylistPanel(left_splitter);
    playlist_panel = playlist;
    // As a child created after content_panel, the playlist would stand to its right; inserting it
    // at index 0 moves it to the left edge. It starts hidden, and the sizes below give it no
    // width.
    left_splitter->insertWidget(0, playlist);
    playlist->hide();
    left_splitter->setSizes({0, 860});

    auto *sidebar = new AiSidebar(splitter);
    sidebar->setObjectName(QStringLiteral("ai_sidebar"));
    // Narrower than the panel allows, so the video keeps most of the window.
    sidebar->setMinimumWidth(320);
    sidebar->setMaximumWidth(420);
    ai_sidebar = sidebar;
    _ai_companion = new AiCompanionController(sidebar, _session);
    // QSplitter treats these as proportions of the real width. At 1280 px the sidebar's share is
    // about 1280 × 340 / 1200 ≈ 363 px, within its limits of 320 and 420.
    splitter->setSizes({860, 340});
    root->addWidget(splitter, 1);
    setCentralWidget(central);
    _playback_widgets.video_area = video_container;
}

// Builds the row of buttons, time, speed and volume, and records in `_playback_widgets` the ones
// the playback controller will drive. control_panel must exist first, since it is the row's
// parent.
QWidget *MainWindow::_build_control_row()
{
    auto *row = new QWidget(control_panel);
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 10, 8, 10);
    h->setSpacing(6);

    btn_playlist_toggle = control_button(QStringLiteral("☰"), row);
    btn_playlist_toggle->setFixedSize(32, 32);
    btn_playlist_toggle->setToolTip(QStringLiteral("播放列表"));
    btn_playlist_toggle->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: none; color: #e0e0e0; font-size: 16px; padding: 0; }"
        "QPushButton:hover { background-color: rgba(255, 255, 255, 0.1); border-radius: 4px; }"));
    btn_open = control_button(QStringLiteral("打开视频"), row);
    QPushButton *btn_play = control_button(QStringLiteral("播放 / 暂停"), row);
    _playback_widgets.open_button = btn_open;
    _playback_widgets.play_button = btn_play;
    btn_prev = control_button(QStringLiteral("上一句"), row);
    btn_next = control_button(QStringLiteral("下一句"), row);
    btn_loop = control_button(QStringLiteral("单句循环"), row, true);
    btn_pronounce = control_button(QStringLiteral("跟读打分"), row);
    btn_toggle_zh = control_button(QStringLiteral("中文字幕"), row, true);
    btn_toggle_en = control_button(QStringLiteral("英文字幕"), row, true);
    // setChecked does not emit clicked, so the initial state of these two does not run
    // _update_subtitle_visibility.
    btn_toggle_zh->setChecked(true);
    btn_toggle_en->setChecked(true);
    for (QPushButton *b : {btn_playlist_toggle, btn_open, btn_play, btn_prev, btn_next, btn_loop,
                           btn_pronounce, btn_toggle_zh, btn_toggle_en})
        h->addWidget(b);
    // Each entry pairs a button's full text, read back from the button, with a shorter one.
    // Buttons left out, such as 上一句 and 下一句, have no short form.
    new CompactLabels(row, {{btn_open, btn_open->text(), QStringLiteral("打开")},
                            {btn_loop, btn_loop->text(), QStringLiteral("循环")},
                            {btn_pronounce, btn_pronounce->text(), QStringLiteral("跟读")},
                            {btn_toggle_zh, btn_toggle_zh->text(), QStringLiteral("中文")},
                            {btn_toggle_en, btn_toggle_en->text(), QStringLiteral("英文")}});
    h->addStretch();

    auto *lbl_time = new QLabel(QStringLiteral("00:00 / 00:00"), row);
    // The time is never cut; the stretch before it gives way first.
    lbl_time->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    h->addWidget(lbl_time);
    auto *speed_combo = new QComboBox(row);
    speed_combo->addItems({QStringLiteral("0.6x"), QStringLiteral("0.8x"), QStringLiteral("1.0x"),
                           QStringLiteral("1.2x"), QStringLiteral("1.5x"), QStringLiteral("2.0x")});
    // The text must match one of the items exactly; otherwise the box would stay on its first
    // entry, 0.6x.
    speed_combo->setCurrentText(QStringLiteral("1.0x"));
    speed_combo->setFixedWidth(54);
    // 54 px leaves no room for the default padding and arrow; keep "1.0x" readable.
    speed_combo->setStyleSheet(
        QStringLiteral("QComboBox { padding: 4px 2px 4px 6px; } QComboBox::drop-down { width: 10px; }"));
    speed_combo->setFocusPolicy(Qt::NoFocus);
    h->addWidget(speed_combo);

    auto *btn_volume = new QPushButton(row);
    btn_volume->setFixedSize(18, 18);
    btn_volume->setIconSize(QSize(14, 14));
    btn_volume->setToolTip(QStringLiteral("静音/取消静音"));
    btn_volume->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; padding: 0; }"));
    btn_volume->setFocusPolicy(Qt::NoFocus);
    btn_volume->setProperty("is_muted", false);
    h->addWidget(btn_volume);
    auto *volume_slider = new QSlider(Qt::Horizontal, row);
    volume_slider->setRange(0, 100);
    volume_slider->setValue(80);
    // 70 px when there is room; beside the playlist and the AI sidebar it gives way before the time does.
    volume_slider->setMinimumWidth(36);
    volume_slider->setMaximumWidth(70);
    volume_slider->setFocusPolicy(Qt::NoFocus);
    h->addWidget(volume_slider);
    // These join the open and play buttons stored above and the slider and video area stored by
    // _build_layout. The struct has to be complete before _init_playback hands it to the
    // controller.
    _playback_widgets.time_label = lbl_time;
    _playback_widgets.speed_combo = speed_combo;
    _playback_widgets.volume_button = btn_volume;
    _playback_widgets.volume_slider = volume_slider;

    // The lambdas drop the checked flag that clicked carries, so it cannot end up as an argument
    // of prev_cue or next_cue.
    connect(btn_prev, &QPushButton::clicked, this, [this] { prev_cue(); });
    connect(btn_next, &QPushButton::clicked, this, [this] { next_cue(); });
    connect(btn_loop, &QPushButton::clicked, this, &MainWindow::toggle_loop);
    connect(btn_toggle_en, &QPushButton::clicked, this, &MainWindow::_update_subtitle_visibility);
    connect(btn_toggle_zh, &QPushButton::clicked, this, &MainWindow::_update_subtitle_visibility);
    return row;
}

void MainWindow::_connect_video_signals()
{
    connect(video, &VlcWidget::no_audio_output, this,
            [this] { show_status(QStringLiteral("未检测到音频输出设备，将静音播放"), 8000); });
}

// Creates the playback, line pause and playlist controllers and links them through signals.
// `_playback` comes first because the playlist controller takes it, and `_line_pause` exists
// before the handler that calls it is connected.
void MainWindow::_init_playback()
{
    _playback = new PlaybackController(
        this, _session, video, _playback_widgets,
        [this](const QString &text, int ms) { show_status(text, ms); },
        [this] { return _is_video_fullscreen(); });
    // Playing or paused, the line follows: a tick while playing, each position report otherwise.
    _line_pause =
        new LinePauseController(this, _session,
                                {[this] { return btn_loop->isChecked(); }, [this] { video->pause_only(); },
                                 [this](const QString &text, int ms) { show_status(text, ms); }});
    // The running timer doubles as the sign that a video is playing: the position handler below
    // tests it to decide who updates the subtitle.
    connect(_playback, &PlaybackController::paused_changed, this, [this](bool paused) {
        _line_pause->on_paused_changed(paused);
        if (paused)
            _timer.stop();
        else
            _timer.start();
    });
    // The play-once check runs on every report, playing or not. The subtitle is refreshed here
    // only while the timer is idle; when it runs, the next tick does so within about 100 ms.
    connect(_session, &StudySession::position_changed, this, [this](double pos) {
        _check_play_once_finished(pos);
        if (!_timer.isActive())
            update_subtitle();
    });
    // The cast is unchecked and relies on _build_layout having stored a PlaylistPanel in
    // playlist_panel.
    _playlist = new PlaylistController(
        this, _session, video, _playback, static_cast<PlaylistPanel *>(playlist_panel), left_splitter,
        btn_playlist_toggle, [this](const QString &text, int ms) { show_status(text, ms); });
    connect(_playback, &PlaybackController::seeking, this, &MainWindow::_cancel_play_once);
    connect(_playback, &PlaybackController::network_video_started, this, &MainWindow::_load_network_captions);
    connect(_playback, &PlaybackController::local_video_started, this,
            &MainWindow::_auto_load_matching_subtitles);
    connect(_session, &StudySession::video_opened, this, &MainWindow::_forget_previous_video);
}

// Gives the pronunciation controller its access to the window as callbacks. They read members such
// as `_playback` and `_live_manager` when they run, not when they are made, so a later change to
// those is seen. prev_cue and next_cue pass their result back; the other host callbacks return
// nothing.
void MainWindow::_init_pronunciation()
{
    PronunciationHost host;
    host.prev_cue = [this] { return prev_cue(); };
    host.next_cue = [this] { return next_cue(); };
    host.replay_current_cue = [this] { replay_current_cue(); };
    host.speed_up = [this] { _playback->speed_up(); };
    host.speed_down = [this] { _playback->speed_down(); };
    host.cancel_play_once = [this] { _cancel_play_once(); };
    host.show_model_download = [this] { show_model_download(); };
    _pronunciation = new PronunciationController(
        this, _session, btn_pronounce, std::move(host),
        // Live segments carry no text: the live line still on screen is the sentence.
        [this] { return _live_manager ? subtitle_label->english() : QString(); },
        [this](const QString &text, int ms) { show_status(text, ms); });
}

// Runs on each video_opened and drops what was tied to the previous timeline: the shown line, the
// loop, the subtitle sync and the play-once state. Any new member that holds a cue or a time of
// the current video needs resetting here too.
void MainWindow::_forget_previous_video()
{
    subtitle_label->clear_subtitle();
    _session->announce_sentence(QString(), QString());
    _loop_cue.reset();
    // Unchecking the button from code does not emit clicked, so toggle_loop does not run and the
    // player's loop has to be switched off separately.
    btn_loop->setChecked(false);
    video->set_loop(false);
    _reset_subtitle_sync();
    _align_concat = false;
    // The three play-once members are reset together; an end time left over would be a position in
    // the old video.
    _play_once_end.reset();
    _play_once_restore_loop = false;
    _play_once_armed = false;
}

// A new message replaces the current one at once. A time of 0 would keep the text until the next
// message, as QStatusBar defines it.
void MainWindow::show_status(const QString &text, int ms) { statusBar()->showMessage(text, ms); }

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window reappears after being hidden, so the flag keeps
    // the log line and the dictionary preparation to the first one.
    if (!_shown_once) {
        _shown_once = true;
        log_info(QStringLiteral("[App] 主窗口已显示：%1").arg(windowTitle()));
        _prepare_offline_dictionary();
    }
}

// Sees the keys that neither a shortcut nor the focused widget has used up. A handled key returns
// at once; the rest go to QMainWindow.
void MainWindow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        // Clamped at the start: at 3.2 s, going back 5 s would give −1.8, so the seek goes to 0.
        video->seek(std::max(0.0, video->current_time() - 5.0));
        return;
    case Qt::Key_Right:
        video->seek(video->current_time() + 5.0);
        return;
    case Qt::Key_F:
        // Only a plain F toggles fullscreen; with a modifier held, as in Ctrl+F, the key goes on
        // to the base class.
        if (event->modifiers() == Qt::NoModifier) {
            toggle_fullscreen();
            return;
        }
        break;
    case Qt::Key_Escape:
        // Escape leaves one level per press: video fullscreen is tested first, then a fullscreen
        // window, and with neither the key is passed on.
        if (_is_video_fullscreen()) {
            _exit_fullscreen();
            return;
        }
        if (isFullScreen()) {
            showNormal();
            return;
        }
        break;
    default:
        break;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Reacting to the state change rather than to a click keeps the button right when the system
    // or other code maximizes or restores the window.
    if (event->type() == QEvent::WindowStateChange)
        _update_maximize_button();
}

// Without acceptance here Qt does not deliver the drop. Just the first entry is looked at, and it
// must be an existing local file, so folders and web links are turned away. Whether the file can
// be played is left to open_path.
void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    const auto urls = event->mimeData()->urls();
    if (!urls.isEmpty() && urls.first().isLocalFile() && QFileInfo(urls.first().toLocalFile()).isFile())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const auto urls = event->mimeData()->urls();
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return;
    // The result is not used: a refused file is reported in the status bar by open_path, and the
    // drop still counts as accepted. Further files in the same drop are ignored.
    open_path(urls.first().toLocalFile());
    event->acceptProposedAction();
}

// Sorts a path into subtitle or video and opens it. False means the file is missing or cannot be
// played, and the constructor answers that by restoring the last session.
bool MainWindow::open_path(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        show_status(QStringLiteral("找不到文件：%1").arg(path), 5000);
        return false;
    }
    if (study::is_subtitle_file(info.fileName())) {
        if (!_session->has_video())
            show_status(QStringLiteral("请先打开一个视频"), 5000);
        else
            _load_subtitle(info.absoluteFilePath());
        // True means the path was dealt with, not that subtitles were loaded: it is also returned
        // when no video is open and the learner is just asked to open one.
        return true;
    }
    // Checked before anything is stopped: a file that cannot play leaves the current video
    // and the recent list as they were.
    if (!is_playable_file(info.absoluteFilePath())) {
        log_info(QStringLiteral("[App] 无法播放此文件：%1").arg(info.absoluteFilePath()));
        show_status(QStringLiteral("无法播放此文件"), 5000);
        return false;
    }
    _playback->play_video(info.absoluteFilePath(), info.fileName());
    return true;
}

// Runs the shutdown steps in a fixed order and accepts the event at the end, so nothing here can
// keep the window open. Saving comes first, while the player has not yet been stopped.
void MainWindow::closeEvent(QCloseEvent *event)
{
    _playback->save_last_state();
    // Each step swallows its own failure so the later ones still run.
    try {
        video->stop();
    } catch (...) {
    }
    // The bars are top-level windows of their own and would keep the process alive.
    try {
        _destroy_fs_bar();
    } catch (...) {
    }
    // Downloads stop at their next check; their part files stay for the next run.
    stop_all_downloads();
    // Closing does not destroy a window held by a unique_ptr, as make_app_window returns it, so a
    // timer left running could still fire and call update_subtitle after the player has stopped.
    try {
        _playback->stop_timers();
        _timer.stop();
    } catch (...) {
    }
    // Placed after the other steps, so anything they log is written before the log is removed.
    delete_runtime_log();
    event->accept();
}
