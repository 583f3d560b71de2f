#pragma once

#include "subtitles/live_subtitle_manager.h"
#include "subtitles/subtitle_cue.h"
#include "subtitles/subtitle_sync.h"
#include "ui/app_window.h"
#include "ui/controllers/playback_controller.h"

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AiCompanionController;
class DesktopController;
class HelpController;
class LinePauseController;
class QAction;
class QComboBox;
class QFileInfo;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QSlider;
class QSplitter;
class QShortcut;
class QUrl;
class SubtitleLabel;
class StudySession;
class SubtitleMask;
class VlcWidget;
class WordCardView;
struct WordCardServices;
class PlayerBackend;
class PlaylistController;
class PronunciationController;
struct RawSubtitle;

// The one top-level window: frameless and dark, a title bar carrying the menus, the video
// area with the subtitle band and the control bar, a playlist on the left and the AI
// companion on the right. The class is split by slice:
//   main_window.cpp           construction, layout, keys, drops, close sequence
//   main_window_titlebar.cpp  title bar, menus, maximise, always on top
//   main_window_frameless.cpp moving and resizing the frameless window
//   main_window_subtitles.cpp subtitle files, matching names, study state, size dialog
//   main_window_sentence.cpp  current cue, offset, sentence jumps, play-once, loop, word card,
//                             shortcuts
//   main_window_network.cpp   network links, platform captions, background translation
//   main_window_panels.cpp    vocabulary book, review and statistics panels, pronouncing words
//   main_window_mask.cpp      the subtitle mask over the video
//   main_window_live.cpp      live subtitles: switching on and off, which window is recognised
//                             when, and where the results go
//   main_window_resync.cpp    checking a loaded subtitle against the sound, offering a correction
class MainWindow : public QMainWindow, public AppWindow {
    Q_OBJECT
public:
    // The player factory is libVLC unless a test hands in a scripted player. With `open_file`
    // (a video named on the command line) the window plays that file and restores nothing of
    // the last session.
    explicit MainWindow(QWidget *parent = nullptr,
                        std::function<std::unique_ptr<PlayerBackend>()> player_factory = {},
                        const QString &open_file = {});
    ~MainWindow() override;
    QMainWindow *widget() override { return this; }

    // Plays a local file the way "打开视频" does (command line, drops), or loads a subtitle file
    // onto the playing video. A file the player cannot play is refused with "无法播放此文件".
    // False when nothing was opened.
    bool open_path(const QString &path);
    void open_handed_files(const QStringList &files) override;

    // What the features share: the video, its subtitles, the current line, offset, position.
    StudySession *session() const { return _session; }
    PlaybackController *playback() const { return _playback; }
    LinePauseController *line_pause() const { return _line_pause; }
    HelpController *help() const { return _help; }
    PlaylistController *playlist() const { return _playlist; }
    PronunciationController *pronunciation() const { return _pronunciation; }
    AiCompanionController *ai_companion() const { return _ai_companion; }

    // --- shared members (the slices and later features work on these) ---
    QWidget *title_bar = nullptr;
    QMenuBar *title_menubar = nullptr;
    QMenu *video_menu = nullptr;
    QWidget *video_container = nullptr;
    VlcWidget *video = nullptr;
    SubtitleLabel *subtitle_label = nullptr;
    QWidget *content_panel = nullptr;
    QWidget *control_panel = nullptr;
    QSplitter *left_splitter = nullptr;
    QWidget *playlist_panel = nullptr;
    QWidget *ai_sidebar = nullptr;
    QPushButton *btn_prev = nullptr, *btn_next = nullptr, *btn_loop = nullptr, *btn_pronounce = nullptr,
                *btn_toggle_zh = nullptr, *btn_toggle_en = nullptr, *btn_open = nullptr,
                *btn_playlist_toggle = nullptr;
    QPushButton *btn_pin = nullptr, *btn_minimize = nullptr, *btn_maximize = nullptr,
                *btn_fullscreen_title = nullptr, *btn_close = nullptr;
    QAction *act_open_network_video = nullptr, *act_open_en_sub = nullptr, *act_open_zh_sub = nullptr,
            *act_live_subtitle = nullptr, *act_exit = nullptr, *act_vocab = nullptr, *act_review = nullptr,
            *act_stats = nullptr, *act_settings = nullptr, *act_subtitle_font = nullptr,
            *act_shortcut_settings = nullptr, *act_download_models = nullptr;

    // The line 上一句/下一句 last went to; it stays the current line until playback leaves it.
    std::optional<SubtitleCue> _stepped_cue;
    bool _align_concat = false;
    std::optional<SubtitleCue> _loop_cue;
    std::optional<double> _play_once_end;
    bool _play_once_restore_loop = false;
    bool _play_once_armed = false;
    QPointer<WordCardView> _word_card; // set by the word card when it exists
    QTimer _card_close_timer;
    QList<QShortcut *> _shortcuts;

    QTimer _timer; // subtitle tick, 100 ms

    // Frameless resize and drag state.
    QString _resize_edge;
    QPoint _resize_start_pos;
    QRect _resize_start_geo;
    QPoint _drag_pos;
    QRect _drag_start_geo;
    bool _is_dragging = false;
    bool _has_moved = false;

    // --- subtitle files and study state (main_window_subtitles.cpp) ---
    void open_english_subtitle();
    void open_chinese_subtitle();
    bool _load_subtitle(const QString &path, QString lang = {}, bool save = true);
    std::optional<RawSubtitle> _read_subtitle(const QString &path);
    void _use_subtitle(const QString &path, const QString &lang, SubtitleCues cues, int skipped, bool save);
    void _realign();
    void _auto_load_matching_subtitles(const QString &video_path);
    void _restore_last_state();
    void show_subtitle_font_dialog();

    // --- network videos (main_window_network.cpp) ---
    void open_network_video();
    void _resolve_link(const QString &link, bool restoring);
    void _on_restore_resolved(const QString &address);
    void _load_network_captions();
    void _translate_cues_in_background();
    void _replace_en_cues(SubtitleCues cues);
    int _resolve_serial = 0;
    int _translate_pause_ms = 120;
    // The background translation's engine call (the fallback chain; tests put in their own).
    std::function<QString(const QString &)> _translate_text;

    // --- automatic subtitle re-sync (main_window_resync.cpp) ---
    // Starts the background check of `cues` (times as in their file) against the playing
    // local video; a running check for older input stops and its answer is dropped.
    void _check_subtitle_sync(const SubtitleCues &cues, bool apply_when_done = false);
    void _on_subtitle_sync_found(const SubtitleSync &found, bool apply_when_done);
    // The menu entry and its key: applies the offered correction, or checks now and applies.
    void auto_sync_subtitles();
    void _apply_subtitle_sync(const SubtitleSync &found);
    // Forgets any check and offer (a new video).
    void _reset_subtitle_sync();
    // The drift correction applied to the cue lists (1: their file's own times).
    double _subtitle_scale = 1.0;
    int _sync_serial = 0;
    bool _sync_running = false;
    bool _sync_apply_when_done = false;
    std::optional<SubtitleSync> _sync_offer;
    std::shared_ptr<std::atomic_bool> _sync_cancel;
    // Speech flags of a media file (ffmpeg; tests put in their own).
    std::function<std::vector<std::uint8_t>(const QString &, const std::atomic_bool *)> _extract_speech;

    // --- sentence control (main_window_sentence.cpp) ---
    void update_subtitle();
    void set_subtitle_offset(double seconds);
    void adjust_subtitle_offset(double delta);
    double _media_time(double cue_time) const;
    std::optional<SubtitleCue> prev_cue();
    std::optional<SubtitleCue> next_cue();
    std::optional<SubtitleCue> replay_current_cue();
    void _cancel_play_once();
    void _check_play_once_finished(double pos);
    void toggle_loop();
    void _toggle_loop_from_shortcut();
    void _update_subtitle_visibility();
    void on_word_clicked(const QString &word, const QPoint &pos);
    void on_word_hovered(const QString &word, const QPoint &pos);
    void on_word_hover_left();
    void _show_word_card(const QString &word, const QPoint &pos);
    void _hide_word_card();
    void _maybe_close_word_card();
    void set_word_card(WordCardView *card);

    // --- study panels (main_window_panels.cpp) ---
    void show_vocab();
    void show_review();
    void show_stats();
    // Speaks a word on a background task; failures are silent.
    void pronounce_word(const QString &word);

    // --- settings dialog (main_window_settings.cpp) ---
    void show_settings();

    void _init_shortcuts();
    void _reload_shortcuts();
    void show_shortcut_settings();

    // --- local models (main_window_models.cpp) ---
    void show_model_download();

    // Hands a page of a subtitle site to the browser; empty means the desktop's URL handler.
    std::function<bool(const QUrl &)> _open_url;

    // --- video fullscreen with floating bars (main_window_fullscreen.cpp) ---
    static constexpr int FS_BAR_TRIGGER_HEIGHT = 110;
    static constexpr int FS_BAR_EDGE_HEIGHT = 12;
    static constexpr int FS_BAR_HEIGHT = 62;
    static constexpr int FS_TOP_TRIGGER_HEIGHT = 40;
    static constexpr int FS_TOP_BAR_HEIGHT = 34;
    static constexpr int FS_POLL_INTERVAL = 150;
    static constexpr int SUBTITLE_BAND_MIN_HEIGHT = 180;
    // What fullscreen hid and how the window stood, so leaving puts everything back.
    struct FullscreenSnapshot {
        bool ai_visible = true;
        bool subtitle_visible = true;
        bool control_panel_visible = true;
        bool titlebar_visible = true;
        bool playlist_visible = false;
        bool status_bar_visible = true;
        Qt::WindowStates window_state;
        QRect geometry;
        QRect normal_geometry;
    };
    void _init_fullscreen_state();
    void toggle_fullscreen();
    void _enter_fullscreen();
    void _exit_fullscreen();
    void _update_fs_bar(double pos, double dur);
    void _destroy_fs_bar();
    void _fs_poll();
    void _build_fs_bar();
    void _build_fs_top_bar();
    void _hide_fs_bars();
    // The subtitle band over the bottom of the fullscreen picture ("fullscreen_subtitles").
    void _apply_fullscreen_subtitles();
    void _float_subtitles();
    void _dock_subtitles();
    void _place_fs_subtitles();
    std::optional<FullscreenSnapshot> _pre_fullscreen_state;
    QWidget *_fs_subtitle_bar = nullptr;
    QWidget *_fs_bar = nullptr;
    QWidget *_fs_top_bar = nullptr;
    QMenuBar *_fs_top_menubar = nullptr;
    QMenu *_fs_top_video_menu = nullptr;
    QTimer *_fs_poll_timer = nullptr;
    bool _fs_bar_dragging = false;
    QPushButton *_fs_play_button = nullptr, *_fs_exit_button = nullptr;
    QSlider *_fs_slider = nullptr;
    QLabel *_fs_time_label = nullptr;

    // --- the video menu (main_window_video_menu.cpp) ---
    void _populate_video_menu(QMenu *menu);
    void show_video_context_menu(const QPoint &pos);
    void _on_video_menu_about_to_show();
    void _choose_network_quality(const QString &value, const QString &label);
    void _reresolve_network_video();
    void _show_sync_dialog();
    void search_subhd(const QString &file_name);
    void search_zimuku(const QString &file_name);
    void search_opensubtitles(const QString &file_name);
    void _open_in_browser(const QUrl &url);
    QPointer<QMenu> _video_context_menu; // the open right-click menu, if any

    // --- live subtitles (main_window_live.cpp) ---
    void toggle_live_subtitle(bool on);
    void _start_live_subtitle();
    void _stop_live_subtitle();
    void _refresh_live_subtitle();
    // The source and length live subtitles would listen to for the video now open, or why not:
    // `later` while the video is still loading.
    struct LiveSource {
        QString source;
        double duration = 0.0;
        QString problem;
        bool later = false;
        bool warning = false;
    };
    LiveSource _live_source() const;
    // A manager for the video now open; false while it is still loading. Throws AppError when
    // there is nothing to listen to.
    bool _make_live_manager();
    // Forgets the manager and its lines (windows still running finish unheard).
    void _reset_live_manager();
    void _give_up_live(const QString &reason);
    void _run_live_window(live_subtitles::Span window);
    void _after_live_window();
    // The segment `index` of the live manager as a cue with the line under its start, if any.
    std::optional<SubtitleCue> _live_cue(int index) const;
    // Whether the local engine may start: a Whisper model, or the built-in recogniser chosen
    // once in the download offer. Asks when neither.
    bool _live_local_engine_ready();
    void _show_live_line(const QString &english, const QString &chinese);
    // Live subtitles are on; the manager belongs to one video and may be missing while the
    // next video loads. Each manager has a serial; a window's result carries it, so a result
    // of a manager that was switched off (or of another video) is dropped.
    bool _live_on = false;
    std::shared_ptr<LiveSubtitleManager> _live_manager;
    int _live_serial = 0;
    int _live_running = 0;
    std::optional<live_subtitles::Line> _live_shown;
    bool _live_translation_told = false;
    std::optional<QString> _live_video;
    QString _live_video_address;
    // The manager's outside calls; tests hand in fakes. Empty: the real services.
    std::function<live_subtitles::Services()> _live_services;

    // --- title bar (main_window_titlebar.cpp) ---
    void _toggle_maximize();
    void _update_maximize_button();
    void _apply_always_on_top_from_settings();
    void _toggle_pin();

    // --- subtitle mask (main_window_mask.cpp) ---
    // With `save`, `subtitle_mask_enabled` follows; the start-up restore does not save.
    void set_subtitle_mask_enabled(bool on, bool save = true);
    void _restore_subtitle_mask();
    void reset_subtitle_mask();
    QPointer<SubtitleMask> _subtitle_mask; // created on first enabling

    void show_status(const QString &text, int ms);

    // --- offline dictionary (main_window_dictionary.cpp) ---
    // Its index is checked (and built on first use) after start-up on a background thread of
    // idle priority that nothing waits for: at once with the progress in the status bar when
    // it is the chosen source, `_offline_prebuild_delay_ms` after the window shows otherwise
    // (the word card falls back on it and takes its Chinese glosses).
    void _prepare_offline_dictionary();
    void _build_offline_dictionary();
    int _offline_prebuild_delay_ms = 10000;

public Q_SLOTS:
    // The subtitle mask over burnt-in subtitles (main_window_mask.cpp).
    void toggle_subtitle_mask(bool on);

Q_SIGNALS:
    // The mask was turned on or off (from a menu, a double-click on it, or the start-up
    // restore): a checkable menu entry keeps its tick in step with this.
    void subtitle_mask_toggled(bool on);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    StudySession *_session = nullptr;
    DesktopController *_desktop = nullptr;
    PlaybackController *_playback = nullptr;
    LinePauseController *_line_pause = nullptr;
    PlaybackWidgets _playback_widgets;
    HelpController *_help = nullptr;
    PlaylistController *_playlist = nullptr;
    PronunciationController *_pronunciation = nullptr;
    AiCompanionController *_ai_companion = nullptr;
    void _build_title_bar();
    void _build_menus();
    void _build_layout(std::function<std::unique_ptr<PlayerBackend>()> player_factory);
    QWidget *_build_control_row();
    void _connect_video_signals();
    void _init_playback();
    void _init_pronunciation();
    void _forget_previous_video();
    std::optional<SubtitleCue> _step(int delta);
    void _show_cue(const SubtitleCue &cue);
    std::optional<SubtitleCue> _jump_to_cue(const SubtitleCue &target);
    std::optional<SubtitleCue> _live_step(int delta);
    WordCardServices _word_card_services();
    void _install_frameless_filter(QWidget *root);
    bool _frameless_event(QObject *watched, QEvent *event);
    bool _is_in_title_bar(QObject *obj) const;
    QRect _title_bar_rect() const;
    bool _is_video_fullscreen() const { return _fs_active; }

    bool _fs_active = false;
    bool _shown_once = false;
};
