#include "ai/md_to_html.h"

#include <QRegularExpression>

namespace ai {

QString md_to_html(const QString &text)
{
    if (text.isEmpty())
        return {};
    QString html = text;
    html.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    html.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    html.replace(QLatin1Char('>'), QStringLiteral("&gt;"));

    // Shortest runs, never across a line: a stray asterisk cannot swallow the rest of an answer.
    static const QRegularExpression bold(QStringLiteral("\\*\\*([^\\n]+?)\\*\\*"));
    static const QRegularExpression italic(QStringLiteral("\\*([^\\n]+?)\\*"));
    html.replace(bold, QStringLiteral("<b>\\1</b>"));
    html.replace(italic, QStringLiteral("<i>\\1</i>"));

    static const QRegularExpression blank_line(QStringLiteral("\\n\\s*\\n"));
    QString out;
    for (QString paragraph : html.trimmed().split(blank_line)) {
        paragraph = paragraph.trimmed();
        if (paragraph.isEmpty())
            continue;
        paragraph.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        out += QStringLiteral("<p style='margin:8px 0px;line-height:1.6;'>") + paragraph
               + QStringLiteral("</p>");
    }
    return out;
}

} // namespace ai
