#pragma once

#include <QDialog>

#include <functional>

class QPushButton;
class QTableWidget;

// "生词本": the saved words, a click pronounces one, the last column changes its level,
// Delete removes it.
class VocabPanel : public QDialog {
    Q_OBJECT
public:
    using Pronounce = std::function<void(const QString &word)>;
    explicit VocabPanel(Pronounce pronounce, QWidget *parent = nullptr);

    static const QStringList _PROF_NAMES;

    void refresh();
    QTableWidget *table() const { return table_; }

    // The table's actions, also reached from its menu, buttons and keys.
    void set_level_of_row(int row, int level);
    void mark_selected_mastered();
    void delete_selected();
    void pronounce_selected();
    // Card package of the whole book, and the selected word sent to a running card program;
    // both work on a background task.
    void export_apkg();
    void export_apkg_to(const QString &path);
    void send_selected_to_anki();
    QPushButton *anki_button() const { return anki_button_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void on_cell_clicked(int row, int column);
    qint64 id_of_row(int row) const;
    QString word_of_row(int row) const;

    Pronounce pronounce_;
    QTableWidget *table_ = nullptr;
    QPushButton *anki_button_ = nullptr;
};
