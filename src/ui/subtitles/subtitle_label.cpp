#include "ui/subtitles/subtitle_label.h"

#include "storage/settings.h"
#include "storage/settings_store.h"
#include "ui/styles.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>

namespace {

int font_size_setting()
{
    return std::clamp(int(setting_number(load_settings(), "subtitle_font_size", 28)), 16, 48);
}

const QString LINK_PREFIX = QStringLiteral("word://");

QString paragraph(const QString &color, int px, const QString &body)
{
    return QStringLiteral(
               "<p align=\"center\" style=\"line-height:1.4;margin:4px 0;color:%1;font-size:%2px;\">%3</p>")
        .arg(color)
        .arg(px)
        .arg(body);
}

} // namespace

SubtitleLabel::SubtitleLabel(QWidget *parent) : QTextBrowser(parent)
{
    setObjectName(QStringLiteral("subtitle_label"));
    setAlignment(Qt::AlignCenter);
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(SUBTITLE_STYLE);
    document()->setDefaultStyleSheet(
        QStringLiteral("a { color: #ffffff; text-decoration: none; padding: 2px 1px; }"));
    QFont f;
    f.setFamilies(ui_font_families());
    f.setPointSize(14);
    f.setBold(true);
    setFont(f);

    hover_timer_.setSingleShot(true);
    hover_timer_.setInterval(120);
    connect(&hover_timer_, &QTimer::timeout, this, &SubtitleLabel::on_hover_timeout);

    // Every line is rendered with the size; it is read when it changes, not per line.
    font_size_ = font_size_setting();
    connect(&SettingsStore::instance(), &SettingsStore::changed, this, [this](const QStringList &keys) {
        if (!keys.contains(QLatin1String("subtitle_font_size")))
            return;
        font_size_ = font_size_setting();
        if (!english_.isEmpty() || !translation_.isEmpty())
            render();
    });
}

QString SubtitleLabel::word_of_link(const QString &href)
{
    return href.startsWith(LINK_PREFIX) ? href.mid(LINK_PREFIX.size()) : QString();
}

QString SubtitleLabel::link_word(const QString &word)
{
    static const QRegularExpression not_word(QStringLiteral("[^a-zA-Z'\\-]"));
    return QString(word).remove(not_word);
}

QStringList SubtitleLabel::_split_subtitle_lines(const QString &text)
{
    static const QRegularExpression boundary(QStringLiteral(
        "(?:^|\\s+)[-/]\\s*|[-/"
        "](?=\\s|$)|(?<=[\\x{4e00}-\\x{9fff}])\\s*(?=[a-zA-Z])|(?<=[a-zA-Z])\\s*(?=[\\x{4e00}-\\x{9fff}])"));
    QStringList lines;
    qsizetype start = 0;
    auto take = [&](qsizetype end) {
        const QString piece = text.mid(start, end - start).trimmed();
        if (!piece.isEmpty())
            lines << piece;
    };
    auto it = boundary.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        take(m.capturedStart());
        start = m.capturedEnd();
    }
    take(text.size());
    return lines;
}

QString SubtitleLabel::_build_html(const QString &english, const QString &translation) const
{
    const int size = font_size_;
    const int zh_size = int(size * 0.78);
    QString html;
    for (const QString &line : _split_subtitle_lines(english)) {
        QStringList parts;
        for (const QString &word :
             line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
            const QString link = link_word(word);
            const QString visible = word.toHtmlEscaped();
            if (!link.isEmpty())
                parts << QStringLiteral("<a href=\"word://%1\" "
                                        "style=\"color:#ffffff;font-size:%2px;text-decoration:none;\">%3</a>")
                             .arg(link)
                             .arg(size)
                             .arg(visible);
            else
                parts << QStringLiteral("<span style=\"color:#ffffff;font-size:%1px;\">%2</span>")
                             .arg(size)
                             .arg(visible);
        }
        html += paragraph(QStringLiteral("#ffffff"), size, parts.join(QLatin1Char(' ')));
    }
    for (const QString &line : _split_subtitle_lines(translation))
        html += paragraph(QStringLiteral("#d0d0d0"), zh_size, line.toHtmlEscaped());
    return html;
}

void SubtitleLabel::set_subtitle(const QString &english, const QString &translation)
{
    english_ = english;
    translation_ = translation;
    render();
}

void SubtitleLabel::set_display_mode(const QString &mode)
{
    show_en = mode == QLatin1String("both") || mode == QLatin1String("en_only");
    show_zh = mode == QLatin1String("both") || mode == QLatin1String("zh_only");
    render();
}

void SubtitleLabel::clear_subtitle()
{
    english_.clear();
    translation_.clear();
    clear();
}

void SubtitleLabel::render()
{
    if (!show_en && !show_zh) {
        clear();
        return;
    }
    setHtml(_build_html(show_en ? english_ : QString(), show_zh ? translation_ : QString()));
}

void SubtitleLabel::mouseMoveEvent(QMouseEvent *event)
{
    const QString word = word_of_link(anchorAt(event->position().toPoint()));
    if (!word.isEmpty()) {
        pending_word_ = word;
        pending_pos_ = event->globalPosition().toPoint();
        hover_timer_.start();
    } else {
        pending_word_.clear();
        hover_timer_.stop();
        forget_reported_word();
    }
    QTextBrowser::mouseMoveEvent(event);
}

void SubtitleLabel::mouseReleaseEvent(QMouseEvent *event)
{
    // The word is read from the raw link text: QUrl would lower-case it as a host name and
    // refuse an apostrophe.
    if (event->button() == Qt::LeftButton) {
        const QString word = word_of_link(anchorAt(event->position().toPoint()));
        if (!word.isEmpty())
            Q_EMIT word_clicked(word, event->globalPosition().toPoint());
    }
    QTextBrowser::mouseReleaseEvent(event);
}

void SubtitleLabel::leaveEvent(QEvent *event)
{
    pending_word_.clear();
    hover_timer_.stop();
    forget_reported_word();
    QTextBrowser::leaveEvent(event);
}

void SubtitleLabel::forget_reported_word()
{
    if (!last_hovered_.isEmpty()) {
        last_hovered_.clear();
        Q_EMIT word_hover_left();
    }
}

void SubtitleLabel::on_hover_timeout()
{
    if (!pending_word_.isEmpty() && pending_word_ != last_hovered_) {
        last_hovered_ = pending_word_;
        Q_EMIT word_hovered(last_hovered_, pending_pos_);
    }
}

QRect SubtitleLabel::word_rect_at(const QPoint &global_pos) const
{
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QPoint in_document = viewport()->mapFromGlobal(global_pos) + scroll;
    const int at = document()->documentLayout()->hitTest(in_document, Qt::ExactHit);
    if (at < 0)
        return {};
    const QTextBlock block = document()->findBlock(at);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.contains(at) || word_of_link(fragment.charFormat().anchorHref()).isEmpty())
            continue;
        QTextCursor cursor(document());
        cursor.setPosition(fragment.position());
        const QRect first = cursorRect(cursor);
        cursor.setPosition(fragment.position() + fragment.length());
        const QRect last = cursorRect(cursor);
        // A word broken over two rows keeps the row it starts on.
        const QRect word = last.top() == first.top() ? first.united(last) : first;
        return QRect(viewport()->mapToGlobal(word.topLeft()), word.size());
    }
    return {};
}

QRect SubtitleLabel::text_rect() const
{
    QRectF text;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        if (!b.text().trimmed().isEmpty())
            text |= document()->documentLayout()->blockBoundingRect(b);
    if (text.isEmpty())
        return {};
    const QPoint scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QRect shown = text.toAlignedRect().translated(-scroll);
    return QRect(viewport()->mapToGlobal(shown.topLeft()), shown.size());
}

QVariant SubtitleLabel::loadResource(int, const QUrl &)
{
    // Nothing the band shows refers to a resource; refuse anything that would.
    return {};
}
