#pragma once

#include "storage/vocab_store.h"

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextEdit;

// "艾宾浩斯复习": one run over the words that are due. A word is revealed before it can be
// rated; a forgotten word goes to the end of the run.
class ReviewPanel : public QDialog {
    Q_OBJECT
public:
    using Pronounce = std::function<void(const QString &word)>;
    using Clock = std::function<QDateTime()>;
    explicit ReviewPanel(Pronounce pronounce, QWidget *parent = nullptr, Clock clock = {});

    void reveal();
    void rate(const QString &rating);
    static QString _fmt_interval(double hours);

    QList<vocab::VocabItem> queue;
    int done_count = 0;
    int total = 0;
    std::optional<vocab::VocabItem> current_item;

    QLabel *word_label = nullptr;
    QLabel *phonetic_label = nullptr;
    QLabel *ladder_label = nullptr;
    QLabel *progress_label = nullptr;
    QLabel *feedback_label = nullptr;
    QProgressBar *progress_bar = nullptr;
    QTextEdit *text_box = nullptr;
    QPushButton *btn_replay = nullptr;
    QPushButton *btn_reveal = nullptr;
    QPushButton *btn_forgot = nullptr;
    QPushButton *btn_vague = nullptr;
    QPushButton *btn_known = nullptr;

private:
    void show_next();
    void finish();
    void set_ratings_enabled(bool on);

    Pronounce pronounce_;
    Clock clock_;
};
