/*
 * Shows the manual in a two-pane window. The constructor fills the list from manual_chapters(),
 * and each change of the current row sends that row's number to show_chapter(), which puts the
 * matching body in the browser. Both sides index the same list, so rows must stay in chapter
 * order.
 */
#include "ui/dialogs/help_dialog.h"

#include "ui/dialogs/manual_chapters.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QScrollBar>
#include <QTextBrowser>

namespace {

// The unselected items carry a transparent 3px left border so that their text does not shift when
// selection colours it. The HelpDialog selector matches the class name that Q_OBJECT registers.
const QString HELP_STYLE = QStringLiteral(
    "HelpDialog { background-color: #141414; }"
    "QListWidget { background-color: #191c20; color: #c8c8c8; border: none; border-right: 1px solid #2a2a2a;"
    " font-size: 14px; outline: none; }"
    "QListWidget::item { padding: 9px 16px; border-left: 3px solid transparent; }"
    "QListWidget::item:hover { background-color: #22262c; color: white; }"
    "QListWidget::item:selected { background-color: #22262c; color: white; border-left: 3px solid #4fc3f7; }"
    "QTextBrowser { background-color: #141414; color: #e0e0e0; border: none; padding: 10px 26px;"
    " font-size: 14px; }");

} // namespace

HelpDialog::HelpDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("使用手册"));
    setModal(false);
    resize(980, 660);
    setStyleSheet(HELP_STYLE);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    list_ = new QListWidget(this);
    list_->setFixedWidth(180);
    for (const ManualChapter &chapter : manual_chapters())
        list_->addItem(chapter.title);
    layout->addWidget(list_);

    browser_ = new QTextBrowser(this);
    // Chapters link nowhere outside the program; a stray link must not start a browser.
    browser_->setOpenExternalLinks(false);
    // Stretch 1 gives the browser all the width the fixed list leaves: 980 - 180 = 800 pixels at
    // the opening size.
    layout->addWidget(browser_, 1);

    // Connected before the first row is selected, since that selection is what loads the opening
    // chapter; browser_ must exist by then.
    connect(list_, &QListWidget::currentRowChanged, this, &HelpDialog::show_chapter);
    list_->setCurrentRow(0);
}

void HelpDialog::show_chapter(int row)
{
    const QList<ManualChapter> &chapters = manual_chapters();
    // Qt reports row -1 when no item is current; the text already shown then stays.
    if (row < 0 || row >= chapters.size())
        return;
    browser_->setHtml(QStringLiteral("<div style=\"line-height:150%;\">") + chapters[row].body
                      + QStringLiteral("</div>"));
    // Starts each chapter at its top, wherever the previous one was scrolled to.
    browser_->verticalScrollBar()->setValue(0);
}
