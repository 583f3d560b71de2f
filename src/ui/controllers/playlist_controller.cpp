#include "ui/controllers/playlist_controller.h"

#include "storage/settings.h"
#include "ui/controllers/playback_controller.h"
#include "ui/panels/playlist_panel.h"
#include "ui/player/vlc_widget.h"
#include "ui/session/study_session.h"
#include "utils/app_error.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>

PlaylistController::PlaylistController(QWidget *window, StudySession *session, VlcWidget *video,
                                       PlaybackController *playback, PlaylistPanel *panel,
                                       QSplitter *splitter, QPushButton *toggle,
                                       std::function<void(const QString &, int)> status)
    : QObject(window), window_(window), session_(session), playback_(playback), panel_(panel),
      splitter_(splitter), status_(std::move(status))
{
    open_folder_ = new QAction(QStringLiteral("打开文件夹"), this);
    open_folder_->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
    connect(open_folder_, &QAction::triggered, this, &PlaylistController::open_folder);

    connect(panel_, &PlaylistPanel::play_requested, playback_, &PlaybackController::play_video);
    connect(panel_, &PlaylistPanel::status, this, [this](const QString &text, int ms) { status_(text, ms); });
    connect(panel_, &PlaylistPanel::show_requested, this, &PlaylistController::show_panel);
    connect(panel_, &PlaylistPanel::changed, this, &PlaylistController::save_state);
    connect(toggle, &QPushButton::clicked, this, &PlaylistController::toggle);
    // Whatever starts a video (the list, the open dialog, the last session) marks its item.
    connect(video, &VlcWidget::file_loaded, this, &PlaylistController::select);
    connect(video, &VlcWidget::ended, this, &PlaylistController::on_video_ended);
}

void PlaylistController::open_folder()
{
    const QString folder = QFileDialog::getExistingDirectory(window_, QStringLiteral("打开文件夹"));
    if (!folder.isEmpty())
        open_folder_path(folder);
}

void PlaylistController::open_folder_path(const QString &folder)
{
    QStringList videos;
    try {
        videos = playlist::scan_video_folder(folder);
    } catch (...) {
        // The list stays as it was.
        status_(QStringLiteral("读取文件夹失败：%1").arg(current_exception_message()), 3000);
        return;
    }
    try {
        panel_->set_folder(folder, videos);
        if (panel_->paths().isEmpty()) {
            status_(QStringLiteral("该文件夹中没有找到视频文件"), 3000);
            return;
        }
        const QString first = panel_->paths().first();
        playback_->play_video(first, QFileInfo(first).fileName());
        show_panel();
        select(first);
    } catch (...) {
        status_(QStringLiteral("打开文件夹失败：%1").arg(current_exception_message()), 5000);
    }
}

void PlaylistController::toggle()
{
    if (panel_->isVisible())
        panel_->hide();
    else
        show_panel();
}

void PlaylistController::show_panel()
{
    panel_->show();
    const int total = splitter_->width();
    if (total < 300) {
        // Not laid out yet; give up once the learner has closed the panel again.
        QTimer::singleShot(50, this, [this] {
            if (!panel_->isHidden())
                show_panel();
        });
        return;
    }
    const int width = std::min(280, std::max(panel_->minimumWidth(), total / 4));
    splitter_->setSizes({width, std::max(200, total - width)});
}

void PlaylistController::select(const QString &path) { panel_->select_path(path); }

void PlaylistController::on_video_ended()
{
    if (!setting_bool(load_settings(), "playlist_autoplay_next", true))
        return;
    // What the search field hides is skipped, as is a file that has gone away meanwhile.
    const QString search = panel_->search()->text();
    const auto playable = [&search](const QString &p) {
        const QFileInfo info(p);
        return info.isFile() && !playlist::hidden_by_filter(info.fileName(), search);
    };
    const std::optional<QString> next =
        playlist::next_path(panel_->paths(), session_->video_address(), playable);
    if (!next)
        return;
    playback_->play_video(*next, QFileInfo(*next).fileName());
    select(*next);
}

void PlaylistController::save_state()
{
    Settings paths = Settings::array();
    for (const QString &p : panel_->paths())
        paths.push_back(p.toStdString());
    update_settings([&](Settings &s) {
        s["playlist_folder"] = panel_->folder().toStdString();
        s["playlist_paths"] = paths;
        s["playlist_current"] = panel_->current_path().toStdString();
        s["playlist_sort_key"] = panel_->sort_key().toStdString();
        s["playlist_sort_ascending"] = panel_->ascending();
    });
}

void PlaylistController::restore()
{
    const Settings s = load_settings();
    QStringList paths;
    const auto stored = s.find("playlist_paths");
    if (stored != s.end() && stored->is_array()) {
        for (const Settings &p : *stored) {
            // Files deleted or moved since the last session are left out.
            const QString path = p.is_string() ? QString::fromStdString(p.get<std::string>()) : QString();
            if (!path.isEmpty() && QFileInfo(path).isFile())
                paths << path;
        }
    }
    if (paths.isEmpty())
        return;
    panel_->restore(setting_string(s, "playlist_folder"), paths, setting_string(s, "playlist_current"),
                    setting_string(s, "playlist_sort_key", QStringLiteral("filename")),
                    setting_bool(s, "playlist_sort_ascending", true));
}
