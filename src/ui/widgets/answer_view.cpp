#include "ui/widgets/answer_view.h"

#include <QDesktopServices>

AnswerView::AnswerView(QWidget *parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &AnswerView::on_anchor_clicked);
}

bool AnswerView::is_openable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

QVariant AnswerView::loadResource(int, const QUrl &)
{
    ++refused_;
    return {};
}

void AnswerView::on_anchor_clicked(const QUrl &url)
{
    // Checked here, right before opening, whatever produced the link.
    if (!is_openable(url))
        return;
    if (open_url)
        open_url(url);
    else
        QDesktopServices::openUrl(url);
}
