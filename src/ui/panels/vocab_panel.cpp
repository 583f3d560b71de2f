#include "ui/panels/vocab_panel.h"

#include "storage/vocab_store.h"
#include "utils/runtime_log.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

const QStringList VocabPanel::_PROF_NAMES = {QStringLiteral("新学"), QStringLiteral("熟悉"),
                                             QStringLiteral("掌握")};

namespace {

constexpr int ID_ROLE = Qt::UserRole + 1;

// Store failures end the action; the learner sees the table as it is.
template <typename Fn> void quietly(Fn fn)
{
    try {
        fn();
    } catch (const std::exception &e) {
        log_error(QStringLiteral("[Vocab] ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

VocabPanel::VocabPanel(Pronounce pronounce, QWidget *parent)
    : QDialog(parent), pronounce_(std::move(pronounce))
{
    setWindowTitle(QStringLiteral("生词本"));
    setMinimumSize(680, 520);
    auto *layout = new QVBoxLayout(this);
    auto *hint =
        new QLabel(QStringLiteral("点击单词自动发音 · 点「掌握度」列可直接修改 · Delete 键删除所选"), this);
    hint->setStyleSheet(QStringLiteral("color: #9a9a9a; font-size: 12px;"));
    layout->addWidget(hint);

    table_ = new QTableWidget(0, 5, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("单词"), QStringLiteral("音标"), QStringLiteral("词性"),
                                       QStringLiteral("中文释义"), QStringLiteral("掌握度")});
    table_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    table_->installEventFilter(this);
    connect(table_, &QTableWidget::cellClicked, this, &VocabPanel::on_cell_clicked);
    layout->addWidget(table_, 1);

    auto *buttons = new QHBoxLayout;
    const QList<QPair<QString, std::function<void()>>> actions = {
        {QStringLiteral("刷新"), [this] { refresh(); }},
        {QStringLiteral("标记掌握"), [this] { mark_selected_mastered(); }},
        {QStringLiteral("删除"), [this] { delete_selected(); }},
        {QStringLiteral("发音"), [this] { pronounce_selected(); }},
    };
    for (const auto &[text, action] : actions) {
        auto *b = new QPushButton(text, this);
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
    }
    anki_button_ = new QPushButton(QStringLiteral("Anki"), this);
    auto *anki_menu = new QMenu(anki_button_);
    anki_menu->setObjectName(QStringLiteral("vocab_anki_menu"));
    anki_menu->addAction(QStringLiteral("导出 Anki 卡片包…"), this, &VocabPanel::export_apkg);
    anki_menu->addAction(QStringLiteral("发送到 Anki"), this, &VocabPanel::send_selected_to_anki);
    anki_button_->setMenu(anki_menu);
    buttons->addWidget(anki_button_);
    buttons->addStretch();
    layout->addLayout(buttons);
    refresh();
}

void VocabPanel::refresh()
{
    QList<vocab::VocabItem> words;
    quietly([&] { words = vocab::list_words(); });
    table_->setRowCount(0);
    table_->setRowCount(int(words.size()));
    for (int row = 0; row < words.size(); ++row) {
        const vocab::VocabItem &w = words[row];
        const int level = std::clamp(w.proficiency, 0, 2);
        const QStringList cells = {w.word, w.phonetic, w.pos,
                                   w.translation.isEmpty() ? w.definition : w.translation,
                                   _PROF_NAMES[level] + QStringLiteral("  ▾")};
        for (int col = 0; col < cells.size(); ++col) {
            auto *item = new QTableWidgetItem(cells[col]);
            item->setData(ID_ROLE, qlonglong(w.id));
            if (col == 4) {
                item->setForeground(Qt::white);
                item->setToolTip(QStringLiteral("点击修改掌握度"));
            }
            table_->setItem(row, col, item);
        }
    }
}

qint64 VocabPanel::id_of_row(int row) const
{
    const QTableWidgetItem *item = table_->item(row, 0);
    return item ? item->data(ID_ROLE).toLongLong() : 0;
}

QString VocabPanel::word_of_row(int row) const
{
    const QTableWidgetItem *item = table_->item(row, 0);
    return item ? item->text() : QString();
}

void VocabPanel::on_cell_clicked(int row, int column)
{
    if (column != 4) {
        const QString word = word_of_row(row).trimmed();
        if (!word.isEmpty() && pronounce_)
            pronounce_(word);
        return;
    }
    QMenu menu(this);
    for (int level = 0; level < _PROF_NAMES.size(); ++level)
        menu.addAction(_PROF_NAMES[level])->setData(level);
    if (QAction *chosen = menu.exec(QCursor::pos()))
        set_level_of_row(row, chosen->data().toInt());
}

void VocabPanel::set_level_of_row(int row, int level)
{
    const qint64 id = id_of_row(row);
    if (id == 0)
        return;
    quietly([&] { vocab::set_proficiency_manual(id, level); });
    refresh();
}

void VocabPanel::mark_selected_mastered()
{
    const int row = table_->currentRow();
    if (row >= 0 && table_->selectionModel()->hasSelection())
        set_level_of_row(row, 2);
}

void VocabPanel::delete_selected()
{
    const int row = table_->currentRow();
    if (row < 0 || !table_->selectionModel()->hasSelection())
        return;
    const qint64 id = id_of_row(row);
    quietly([&] { vocab::delete_word(id); });
    refresh();
    if (table_->rowCount() > 0)
        table_->selectRow(std::min(row, table_->rowCount() - 1));
}

void VocabPanel::pronounce_selected()
{
    const int row = table_->currentRow();
    if (row >= 0 && table_->selectionModel()->hasSelection() && pronounce_) {
        const QString word = word_of_row(row).trimmed();
        if (!word.isEmpty())
            pronounce_(word);
    }
}

bool VocabPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == table_ && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        delete_selected();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
