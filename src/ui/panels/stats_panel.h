#pragma once

#include <QDialog>

#include <functional>

class QTableWidget;

// "学习统计": five figure cards and the last seven days. The values are read once when it
// opens.
class StatsPanel : public QDialog {
    Q_OBJECT
public:
    // `count_words` gives the size of the vocabulary book.
    explicit StatsPanel(std::function<qint64()> count_words, QWidget *parent = nullptr);

    static QString _fmt_time(qint64 seconds);

    QStringList card_texts() const { return card_texts_; }
    QTableWidget *table() const { return table_; }

private:
    QStringList card_texts_;
    QTableWidget *table_ = nullptr;
};
