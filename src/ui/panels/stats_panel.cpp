#include "ui/panels/stats_panel.h"

#include "storage/stats_store.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

QString StatsPanel::_fmt_time(qint64 seconds)
{
    const qint64 h = seconds / 3600, m = (seconds % 3600) / 60, s = seconds % 60;
    return h > 0 ? QStringLiteral("%1h %2m").arg(h).arg(m) : QStringLiteral("%1m %2s").arg(m).arg(s);
}

StatsPanel::StatsPanel(std::function<qint64()> count_words, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("学习统计"));
    setMinimumSize(560, 460);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto *title = new QLabel(QStringLiteral("学习统计"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: bold; color: #4fc3f7;"));
    layout->addWidget(title);

    const QList<QPair<QString, QString>> cards = {
        {QStringLiteral("总学习时长"), _fmt_time(stats::get_total_watch_seconds())},
        {QStringLiteral("今日学习"), _fmt_time(stats::get_today_watch_seconds())},
        {QStringLiteral("已看视频"), QStringLiteral("%1 部").arg(stats::get_unique_videos_count())},
        {QStringLiteral("查词次数"), QStringLiteral("%1 次").arg(stats::get_word_lookups_count())},
        {QStringLiteral("生词总数"), QStringLiteral("%1 个").arg(count_words ? count_words() : 0)},
    };
    auto *row = new QHBoxLayout;
    for (const auto &[name, value] : cards) {
        auto *card = new QLabel(this);
        card->setTextFormat(Qt::RichText);
        card->setAlignment(Qt::AlignCenter);
        card->setWordWrap(true);
        card->setStyleSheet(QStringLiteral("background-color: #1a1a1a; border-radius: 8px; padding: 14px;"));
        card->setText(QStringLiteral("<b>%1</b><br><span style=\"font-size:18px;color:#4fc3f7;\">%2</span>")
                          .arg(name.toHtmlEscaped(), value.toHtmlEscaped()));
        card_texts_ << name + QLatin1Char('\n') + value;
        row->addWidget(card);
    }
    layout->addLayout(row);

    auto *heading = new QLabel(QStringLiteral("近 7 天学习时长"), this);
    heading->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold;"));
    layout->addWidget(heading);

    const auto week = stats::get_recent_watch(7);
    table_ = new QTableWidget(int(week.size()), 2, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("日期"), QStringLiteral("时长")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->setVisible(false);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < week.size(); ++i) {
        table_->setItem(i, 0, new QTableWidgetItem(week[i].date));
        table_->setItem(i, 1, new QTableWidgetItem(_fmt_time(week[i].seconds)));
    }
    layout->addWidget(table_, 1);
}
