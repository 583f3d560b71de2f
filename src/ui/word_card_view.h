#pragma once

#include <QWidget>

#include <optional>
#include <utility>

// What the main window needs of the word card: it is given a word with its sentence and
// video, and says whether its own menu is open (the card must not close under it).
class WordCardView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void set_word(const QString &word, const QString &context, const QString &video_path) = 0;
    virtual bool menu_open() const = 0;

    // The word the card shows now (set by set_word).
    QString word;

    // The time range (seconds on the video) of the line the word comes from, given before
    // set_word; saved with the word so its card can carry the line's audio and picture.
    std::optional<std::pair<double, double>> line_time;

    // Placed above the pointed word: when the answer makes the card taller it grows upward,
    // so it never slides over the word.
    bool anchored_above = false;
};
