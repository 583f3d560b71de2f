#include "ui/widgets/answer_view.h"

#include "utils/web_address.h"

#include <QDesktopServices>

AnswerView::AnswerView(QWidget *parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &AnswerView::on_anchor_clicked);
}

QVariant AnswerView::loadResource(int, const QUrl &)
{
    ++refused_;
    return {};
}

void AnswerView::on_anchor_clicked(const QUrl &url)
{
    // Checked here, right before opening, whatever produced the link: only http(s) with a host
    // may leave the program.
    if (!is_http_address(url))
        return;
    if (open_url)
        open_url(url);
    else
        QDesktopServices::openUrl(url);
}
