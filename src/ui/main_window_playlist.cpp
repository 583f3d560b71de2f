/*
 * Fills the playlist panel from a folder, plays on to the next video when one ends, and keeps the
 * list in the settings between sessions. The panel holds the paths, their order and the current
 * item; the window listens to its signals, passes play requests to _playback and writes the state
 * out on each change. The mark in the list follows the player's file_loaded signal, so it's right
 * whichever way a video was started.
 */
#include "ui/main_window.h"
#include "ui/session/study_session.h"

#include "storage/settings.h"
#include "ui/panels/playlist_panel.h"
#include "ui/player/vlc_widget.h"
#include "utils/app_error.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>

void MainWindow::_init_playlist_panel()
{
    _playlist = new PlaylistPanel(left_splitter);
    playlist_panel = _playlist;
    // A splitter takes in a new child by itself, at the end; this moves the panel to the front.
    // _show_playlist_panel relies on that place when it sets the sizes.
    left_splitter->insertWidget(0, _playlist);
    _playlist->hide();

    connect(_playlist, &PlaylistPanel::play_requested, this,
            [this](const QString &path, const QString &name) { _playback->play_video(path, name); });
    connect(_playlist, &PlaylistPanel::status, this, &MainWindow::show_status);
    connect(_playlist, &PlaylistPanel::show_requested, this, &MainWindow::_show_playlist_panel);
    connect(_playlist, &PlaylistPanel::changed, this, &MainWindow::_save_playlist_state);
    connect(btn_playlist_toggle, &QPushButton::clicked, this, &MainWindow::_toggle_playlist);
    // Whatever starts a video (the list, the open dialog, the last session) marks its item.
    connect(video, &VlcWidget::file_loaded, this, &MainWindow::_update_playlist_selection);
    connect(video, &VlcWidget::ended, this, &MainWindow::_on_video_ended);
}

void MainWindow::open_folder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("打开文件夹"));
    if (!folder.isEmpty())
        _open_folder_path(folder);
}

void MainWindow::_open_folder_path(const QString &folder)
{
    QStringList videos;
    try {
        // Scanned before the panel is touched, so an unreadable folder costs the learner nothing.
        videos = playlist::scan_video_folder(folder);
    } catch (...) {
        // The list stays as it was.
        show_status(QStringLiteral("读取文件夹失败：%1").arg(current_exception_message()), 3000);
        return;
    }
    try {
        _playlist->set_folder(folder, videos);
        // By now the old list has been replaced: a folder without videos leaves an empty list, and
        // the current video plays on.
        if (_playlist->paths().isEmpty()) {
            show_status(QStringLiteral("该文件夹中没有找到视频文件"), 3000);
            return;
        }
        // Taken from the panel rather than from the scan, since the panel's order is the one that
        // next_path walks later.
        const QString first = _playlist->paths().first();
        _playback->play_video(first, QFileInfo(first).fileName());
        _show_playlist_panel();
        _update_playlist_selection(first);
    } catch (...) {
        show_status(QStringLiteral("打开文件夹失败：%1").arg(current_exception_message()), 5000);
    }
}

void MainWindow::_toggle_playlist()
{
    if (_playlist->isVisible())
        _playlist->hide();
    else
        _show_playlist_panel();
}

void MainWindow::_show_playlist_panel()
{
    _playlist->show();
    const int total = left_splitter->width();
    if (total < 300) {
        // Not laid out yet; give up once the learner has closed the panel again.
        QTimer::singleShot(50, this, [this] {
            // isHidden() tells an explicit hide() from a panel whose window isn't on screen yet;
            // isVisible() is false for both and would end the retries too early.
            if (!_playlist->isHidden())
                _show_playlist_panel();
        });
        return;
    }
    // A quarter of the width, at least the panel's minimum but never above 280. With a small
    // minimum, 1000 gives 250 and 750, and 1600 gives 280 and 1320.
    const int width = std::min(280, std::max(_playlist->minimumWidth(), total / 4));
    left_splitter->setSizes({width, std::max(200, total - width)});
}

void MainWindow::_update_playlist_selection(const QString &path) { _playlist->select_path(path); }

void MainWindow::_on_video_ended()
{
    // Read afresh at each end of a video, so a changed setting counts from the next one.
    if (!setting_bool(load_settings(), "playlist_autoplay_next", true))
        return;
    // What the search field hides is skipped, as is a file that has gone away meanwhile.
    const QString search = _playlist->search()->text();
    const auto playable = [&search](const QString &p) {
        const QFileInfo info(p);
        return info.isFile() && !playlist::hidden_by_filter(info.fileName(), search);
    };
    const std::optional<QString> next =
        playlist::next_path(_playlist->paths(), _session->video_address(), playable);
    // Nothing playable follows, so playback rests where it ended.
    if (!next)
        return;
    _playback->play_video(*next, QFileInfo(*next).fileName());
    _update_playlist_selection(*next);
}

void MainWindow::_save_playlist_state()
{
    Settings paths = Settings::array();
    for (const QString &p : _playlist->paths())
        paths.push_back(p.toStdString());
    // The lambda holds the array by reference, so it has to run before this method returns.
    update_settings([&](Settings &s) {
        s["playlist_folder"] = _playlist->folder().toStdString();
        s["playlist_paths"] = paths;
        s["playlist_current"] = _playlist->current_path().toStdString();
        s["playlist_sort_key"] = _playlist->sort_key().toStdString();
        s["playlist_sort_ascending"] = _playlist->ascending();
    });
}

void MainWindow::_restore_playlist()
{
    const Settings s = load_settings();
    QStringList paths;
    const auto stored = s.find("playlist_paths");
    // A missing key or a value that isn't an array counts as an empty list.
    if (stored != s.end() && stored->is_array()) {
        for (const Settings &p : *stored) {
            // Files deleted or moved since the last session are left out.
            const QString path = p.is_string() ? QString::fromStdString(p.get<std::string>()) : QString();
            if (!path.isEmpty() && QFileInfo(path).isFile())
                paths << path;
        }
    }
    // With no file left the panel is not touched, and the stored folder and sort order aren't
    // applied either.
    if (paths.isEmpty())
        return;
    _playlist->restore(setting_string(s, "playlist_folder"), paths, setting_string(s, "playlist_current"),
                       setting_string(s, "playlist_sort_key", QStringLiteral("filename")),
                       setting_bool(s, "playlist_sort_ascending", true));
}
