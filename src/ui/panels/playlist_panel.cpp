#include "ui/panels/playlist_panel.h"

#include "utils/ffmpeg_tool.h"

#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int PATH_ROLE = Qt::UserRole;

const char *const PANEL_STYLE = R"(
QListWidget { background-color: #1a1a1a; color: #e8e8e8; border: 1px solid #2a2a2a; border-radius: 4px; }
QListWidget::item { padding: 4px 6px; border-bottom: 1px solid #2a2a2a; }
QListWidget::item:selected { background-color: #4fc3f7; color: black; }
QListWidget::item:hover:!selected { background-color: #333333; }
QPushButton#playlist_tool { background-color: #242424; color: #cccccc; border: 1px solid #333333;
    border-radius: 3px; padding: 2px 4px; font-size: 12px; }
QPushButton#playlist_tool:hover { background-color: #333333; color: white; }
QLineEdit { background-color: #1a1a1a; color: #e8e8e8; border: 1px solid #2a2a2a; border-radius: 3px;
    padding: 2px 6px; font-size: 12px; }
)";

QString file_name(const QString &path) { return QFileInfo(path).fileName(); }

} // namespace

PlaylistPanel::PlaylistPanel(QWidget *parent)
    : QWidget(parent), probe([](const QString &path) { return probe_duration(path); })
{
    setObjectName(QStringLiteral("playlist_panel"));
    setMinimumWidth(240);
    setMaximumWidth(400);
    setStyleSheet(QString::fromUtf8(PANEL_STYLE));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto *title = new QLabel(QStringLiteral("播放列表"), this);
    title->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold; color: white;"));
    layout->addWidget(title);

    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The arrow keys stay the window's (seeking) after an item was clicked.
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setMouseTracking(true);
    connect(list_, &QListWidget::itemClicked, this, &PlaylistPanel::on_item_clicked);
    layout->addWidget(list_, 1);

    auto *tools = new QHBoxLayout;
    tools->setSpacing(4);
    const auto mover = [this](playlist::Move m) { return [this, m] { move_selected(m); }; };
    connect(tool_button(QStringLiteral("⤒"), QStringLiteral("置顶选中项")), &QPushButton::clicked, this,
            mover(playlist::Move::Top));
    connect(tool_button(QStringLiteral("↑"), QStringLiteral("上移选中项")), &QPushButton::clicked, this,
            mover(playlist::Move::Up));
    connect(tool_button(QStringLiteral("↓"), QStringLiteral("下移选中项")), &QPushButton::clicked, this,
            mover(playlist::Move::Down));
    connect(tool_button(QStringLiteral("⤓"), QStringLiteral("置底选中项")), &QPushButton::clicked, this,
            mover(playlist::Move::Bottom));
    connect(tool_button(QStringLiteral("添加"), QStringLiteral("把视频文件加入列表")), &QPushButton::clicked,
            this, &PlaylistPanel::add_files);
    connect(tool_button(QStringLiteral("删除"), QStringLiteral("从列表移除选中项（不删除文件）")),
            &QPushButton::clicked, this, &PlaylistPanel::remove_selected);
    QPushButton *sort = tool_button(QStringLiteral("排序"), QStringLiteral("选择排序方式"));
    connect(sort, &QPushButton::clicked, this, [this, sort] {
        QMenu *menu = make_sort_menu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(sort->mapToGlobal(QPoint(0, sort->height())));
    });
    for (QPushButton *b : buttons_)
        tools->addWidget(b);

    // The search field gets a row of its own: beside seven buttons it had no room to be read
    // at the panel's usual width with the desktop's fonts.
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("搜索"));
    search_->setClearButtonEnabled(true);
    search_->setFixedHeight(24);
    search_->setMinimumWidth(40);
    connect(search_, &QLineEdit::textChanged, this, &PlaylistPanel::apply_filter);
    layout->addLayout(tools);
    layout->addWidget(search_);
}

PlaylistPanel::~PlaylistPanel()
{
    if (probe_stop_)
        *probe_stop_ = true;
}

QPushButton *PlaylistPanel::tool_button(const QString &text, const QString &tip)
{
    auto *b = new QPushButton(text, this);
    b->setObjectName(QStringLiteral("playlist_tool"));
    b->setToolTip(tip);
    b->setFixedHeight(24);
    b->setFocusPolicy(Qt::NoFocus);
    buttons_ << b;
    return b;
}

void PlaylistPanel::set_folder(const QString &folder, const QStringList &video_paths)
{
    folder_ = folder;
    ++generation_;
    // The old list's probe may still run; its report no longer applies.
    if (probe_stop_)
        *probe_stop_ = true;
    probe_ = nullptr;
    rebuild(playlist::sorted_paths(video_paths, sort_key_, ascending_, durations));
}

void PlaylistPanel::restore(const QString &folder, const QStringList &saved_paths, const QString &current,
                            const QString &key, bool ascending)
{
    folder_ = folder;
    sort_key_ = playlist::sort_keys().contains(key) ? key : QStringLiteral("filename");
    ascending_ = ascending;
    rebuild(saved_paths);
    select_path(current);
}

void PlaylistPanel::rebuild(const QStringList &new_paths)
{
    const QListWidgetItem *highlighted = list_->currentItem();
    const QString keep = highlighted ? highlighted->data(PATH_ROLE).toString() : QString();
    list_->clear();
    for (const QString &path : new_paths) {
        auto *item = new QListWidgetItem(file_name(path), list_);
        item->setToolTip(path);
        item->setData(PATH_ROLE, path);
    }
    paths_ = new_paths;
    const qsizetype row = keep.isEmpty() ? -1 : paths_.indexOf(keep);
    if (row >= 0)
        list_->setCurrentRow(int(row));
    apply_filter();
    Q_EMIT changed();
}

void PlaylistPanel::sync_paths()
{
    paths_.clear();
    for (int i = 0; i < list_->count(); ++i)
        paths_ << list_->item(i)->data(PATH_ROLE).toString();
}

void PlaylistPanel::select_path(const QString &path)
{
    const qsizetype row = paths_.indexOf(path);
    if (row < 0) {
        // A video from elsewhere plays: no item stands for it any more.
        if (!current_path_.isEmpty()) {
            current_path_.clear();
            Q_EMIT changed();
        }
        return;
    }
    current_path_ = path;
    list_->setCurrentRow(int(row));
    list_->scrollToItem(list_->item(int(row)));
    Q_EMIT changed();
}

void PlaylistPanel::on_item_clicked(QListWidgetItem *item)
{
    const QString path = item->data(PATH_ROLE).toString();
    if (!QFileInfo(path).isFile())
        return;
    Q_EMIT play_requested(path, file_name(path));
    select_path(path);
}

void PlaylistPanel::move_selected(playlist::Move move)
{
    const int row = list_->currentRow();
    if (row < 0 || !list_->currentItem()->isSelected())
        return;
    const std::optional<int> target = playlist::move_target(row, list_->count(), move);
    if (!target)
        return;
    QListWidgetItem *item = list_->takeItem(row);
    list_->insertItem(*target, item);
    list_->setCurrentRow(*target);
    sync_paths();
    Q_EMIT changed();
}

void PlaylistPanel::add_files()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(this, QStringLiteral("添加视频到播放列表"),
                                                             QString(), playlist::add_files_filter());
    add_paths(chosen);
}

void PlaylistPanel::add_paths(const QStringList &chosen)
{
    const QStringList added = playlist::new_paths(paths_, chosen);
    if (added.isEmpty())
        return;
    for (const QString &path : added) {
        auto *item = new QListWidgetItem(file_name(path), list_);
        item->setToolTip(path);
        item->setData(PATH_ROLE, path);
    }
    sync_paths();
    apply_filter();
    if (isHidden())
        Q_EMIT show_requested();
    Q_EMIT status(QStringLiteral("已添加 %1 个视频").arg(added.size()), 3000);
    Q_EMIT changed();
}

void PlaylistPanel::remove_selected()
{
    QListWidgetItem *item = list_->currentItem();
    if (!item || !item->isSelected())
        return;
    delete list_->takeItem(list_->row(item));
    sync_paths();
    Q_EMIT status(QStringLiteral("已从列表移除（不删除文件）"), 2000);
    Q_EMIT changed();
}

void PlaylistPanel::set_sort(const QString &key, bool ascending)
{
    sort_key_ = key;
    ascending_ = ascending;
    sort_now();
}

void PlaylistPanel::sort_now()
{
    if (paths_.isEmpty())
        return;
    if (sort_key_ == QLatin1String("duration")) {
        const QStringList missing = playlist::unprobed_paths(paths_, durations);
        if (!missing.isEmpty()) {
            start_probe(missing);
            return;
        }
    }
    rebuild(playlist::sorted_paths(paths_, sort_key_, ascending_, durations));
}

void PlaylistPanel::start_probe(const QStringList &files)
{
    // One probe at a time; its report sorts the whole list with what is known by then.
    if (probe_)
        return;
    Q_EMIT status(QStringLiteral("正在读取 %1 个视频的时长...").arg(files.size()), 0);
    const playlist::DurationProbe read = probe;
    probe_stop_ = std::make_shared<std::atomic<bool>>(false);
    auto *worker = new Worker([files, read, stop = probe_stop_]() -> QVariant {
        QVariantMap out;
        const playlist::Durations found = playlist::probe_durations(files, read, stop.get());
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            out.insert(it.key(), it.value());
        return out;
    });
    const int generation = generation_;
    connect(worker, &Worker::result, this,
            [this, generation](const QVariant &v) { on_probe_done(v, generation); });
    connect(worker, &Worker::error, this, [this, generation] { on_probe_done({}, generation); });
    probe_ = track(worker);
    worker->start();
}

void PlaylistPanel::on_probe_done(const QVariant &value, int generation)
{
    if (generation != generation_)
        return;
    probe_ = nullptr;
    const QVariantMap found = value.toMap();
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        durations.insert(it.key(), it.value().toDouble());
    Q_EMIT status(QStringLiteral("时长读取完成"), 2000);
    if (sort_key_ == QLatin1String("duration") && !paths_.isEmpty())
        rebuild(playlist::sorted_paths(paths_, sort_key_, ascending_, durations));
}

void PlaylistPanel::shuffle()
{
    if (paths_.size() <= 1)
        return;
    rebuild(playlist::shuffled(paths_, rng));
    Q_EMIT status(QStringLiteral("已乱序排列"), 2000);
}

void PlaylistPanel::apply_filter()
{
    const QString text = search_->text();
    for (int i = 0; i < list_->count(); ++i)
        list_->item(i)->setHidden(playlist::hidden_by_filter(list_->item(i)->text(), text));
}

QMenu *PlaylistPanel::make_sort_menu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    auto *directions = new QActionGroup(menu);
    for (const bool asc : {true, false}) {
        QAction *a = menu->addAction(asc ? QStringLiteral("正序") : QStringLiteral("反序"));
        a->setCheckable(true);
        a->setChecked(ascending_ == asc);
        directions->addAction(a);
        connect(a, &QAction::triggered, this, [this, asc] { set_sort(sort_key_, asc); });
    }
    menu->addSeparator();
    auto *keys = new QActionGroup(menu);
    for (const QString &key : playlist::sort_keys()) {
        QAction *a = menu->addAction(playlist::sort_key_text(key));
        a->setCheckable(true);
        a->setChecked(sort_key_ == key);
        keys->addAction(a);
        connect(a, &QAction::triggered, this, [this, key] { set_sort(key, ascending_); });
    }
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("乱序")), &QAction::triggered, this, &PlaylistPanel::shuffle);
    return menu;
}
