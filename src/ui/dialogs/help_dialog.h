#pragma once

#include <QDialog>

class QListWidget;
class QTextBrowser;

// "使用手册": the chapter list on the left, the chapter on the right. Non-modal, so the learner
// can keep using the program while reading; the main window keeps one and shows it again.
class HelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit HelpDialog(QWidget *parent = nullptr);

    QListWidget *chapter_list() const { return list_; }
    QTextBrowser *browser() const { return browser_; }

private:
    void show_chapter(int row);

    QListWidget *list_ = nullptr;
    QTextBrowser *browser_ = nullptr;
};
