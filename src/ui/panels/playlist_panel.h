#pragma once

#include "ui/playlist_logic.h"
#include "utils/worker.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <random>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;

// The playlist beside the video: the videos of an opened folder plus files added by hand,
// reordered by hand or by a sort key, shuffled, narrowed by a search text. The list widget's
// order is the playlist's order; `paths()` always equals it. Playing and the status bar
// belong to the main window, which listens to the signals.
class PlaylistPanel : public QWidget {
    Q_OBJECT
public:
    explicit PlaylistPanel(QWidget *parent = nullptr);
    ~PlaylistPanel() override;

    QStringList paths() const { return paths_; }
    QString folder() const { return folder_; }
    QString sort_key() const { return sort_key_; }
    bool ascending() const { return ascending_; }
    // The item that stands for the playing video (highlighted), empty when none is.
    QString current_path() const { return current_path_; }
    QListWidget *list() const { return list_; }
    QLineEdit *search() const { return search_; }
    QList<QPushButton *> tool_buttons() const { return buttons_; }
    bool probe_running() const { return probe_ != nullptr; }

    // Durations read so far; they live as long as the panel.
    playlist::Durations durations;
    // Reads one file's length on the probe's thread (FFmpeg unless a test puts in another).
    playlist::DurationProbe probe;
    std::mt19937 rng{std::random_device{}()};

    // A newly opened folder's videos, sorted by the current key. Running probes become stale.
    void set_folder(const QString &folder, const QStringList &video_paths);
    // The list as it was saved (folder, order, the playing item); sorts nothing.
    void restore(const QString &folder, const QStringList &saved_paths, const QString &current,
                 const QString &key, bool ascending);
    // Remembers the item standing for the playing video and highlights it.
    void select_path(const QString &path);

    void move_selected(playlist::Move move);
    void add_files(); // asks for files
    void add_paths(const QStringList &chosen);
    void remove_selected();
    // Stores the order and sorts (a duration sort may first start a probe).
    void set_sort(const QString &key, bool ascending);
    void shuffle();
    void apply_filter();
    QMenu *make_sort_menu(QWidget *parent);

Q_SIGNALS:
    void play_requested(const QString &path, const QString &display_name);
    void status(const QString &text, int ms);
    void show_requested();
    // The list, its order, the sort order or the playing item changed (worth saving).
    void changed();

private:
    QPushButton *tool_button(const QString &text, const QString &tip);
    void rebuild(const QStringList &new_paths);
    void sort_now();
    void start_probe(const QStringList &files);
    void on_probe_done(const QVariant &value, int generation);
    void sync_paths();
    void on_item_clicked(QListWidgetItem *item);

    QListWidget *list_ = nullptr;
    QLineEdit *search_ = nullptr;
    QList<QPushButton *> buttons_;
    QString folder_;
    QStringList paths_;
    QString current_path_;
    QString sort_key_ = QStringLiteral("filename");
    bool ascending_ = true;
    QPointer<Worker> probe_;
    // Set when the running probe's answer is no longer wanted, so it reads no further files.
    std::shared_ptr<std::atomic<bool>> probe_stop_;
    // Bumped when a folder replaces the list: a probe started for the old one is dropped.
    int generation_ = 0;
};
