#pragma once

#include <QTextBrowser>
#include <QUrl>

#include <functional>

// A read-only rich-text view for text that came from outside (AI answers, subtitle lines).
// It never fetches anything: every resource the document asks for is refused, so an image or
// style sheet slipped into the HTML stays a blank. It never follows a link by itself either;
// a link the learner clicks is handed to the desktop's browser only when it is http or https.
class AnswerView : public QTextBrowser {
    Q_OBJECT
public:
    explicit AnswerView(QWidget *parent = nullptr);


    // Where an openable link goes; the desktop's URL handler unless a test puts in its own.
    std::function<bool(const QUrl &)> open_url;

    // How many resources the document asked for (all of them refused).
    int refused_resources() const { return refused_; }

    QVariant loadResource(int type, const QUrl &name) override;

private:
    void on_anchor_clicked(const QUrl &url);

    int refused_ = 0;
};
