#pragma once

#include <QPoint>
#include <QTextBrowser>
#include <QTimer>

// The band under the video: the English line with one link per word, and its translation.
// Subtitle text is outside input: it is always escaped, links are never followed and no
// resource is ever loaded.
class SubtitleLabel : public QTextBrowser {
    Q_OBJECT
public:
    explicit SubtitleLabel(QWidget *parent = nullptr);

    void set_subtitle(const QString &english, const QString &translation = {});
    void set_display_mode(const QString &mode);
    void clear_subtitle();

    bool show_en = true;
    bool show_zh = true;

    // The word a link address carries ("word://…"), empty for anything else.
    static QString word_of_link(const QString &href);
    // One display line per speaker and per language run.
    static QStringList _split_subtitle_lines(const QString &text);
    // The HTML for a line at the font size setting (followed as it changes).
    QString _build_html(const QString &english, const QString &translation) const;
    // Letters, apostrophes and hyphens of a word; what its link carries.
    static QString link_word(const QString &word);

    // Global rectangles: the word link under a global point (empty when no word is there),
    // and the shown subtitle text as a whole (empty when nothing is shown).
    QRect word_rect_at(const QPoint &global_pos) const;
    QRect text_rect() const;

    QString english() const { return english_; }
    QString translation() const { return translation_; }

Q_SIGNALS:
    void word_clicked(const QString &word, const QPoint &global_pos);
    void word_hovered(const QString &word, const QPoint &global_pos);
    void word_hover_left();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    QVariant loadResource(int type, const QUrl &name) override;

private:
    void render();
    void on_hover_timeout();
    void forget_reported_word();

    QString english_;
    QString translation_;
    QString last_hovered_;
    QString pending_word_;
    QPoint pending_pos_;
    QTimer hover_timer_;
    int font_size_ = 28;
};
