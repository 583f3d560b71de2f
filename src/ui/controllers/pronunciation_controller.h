#pragma once

#include "ui/pronunciation/pronunciation_panel.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QPushButton;
class QWidget;
class StudySession;

// Shadowing: the "跟读打分" button and its key open one panel at a time on the line on screen,
// and the open panel follows the line while the video goes on.
class PronunciationController : public QObject {
    Q_OBJECT
public:
    // `host` lets the panel step, replay and change speed; `live_line` is the live subtitle
    // line on screen while live subtitles run (their segments carry no text of their own).
    PronunciationController(QWidget *window, StudySession *session, QPushButton *button,
                            PronunciationHost host, std::function<QString()> live_line,
                            std::function<void(const QString &, int)> status);

    QPushButton *button() const { return button_; }
    // The open panel, if any.
    PronunciationPanel *panel() const { return panel_; }
    // What a new panel is built with; tests hand in their own.
    void set_services(std::function<PronunciationServices()> services) { services_ = std::move(services); }

    void show_pronunciation();
    // The panel binds its own keys from the shortcut store.
    void reload_shortcuts();

Q_SIGNALS:
    // The learner asked to shadow this sentence.
    void pronunciation_requested(const QString &sentence);

private:
    void open_panel(const QString &sentence);

    QWidget *window_;
    StudySession *session_;
    QPushButton *button_;
    PronunciationHost host_;
    std::function<QString()> live_line_;
    std::function<void(const QString &, int)> status_;
    std::function<PronunciationServices()> services_;
    QPointer<PronunciationPanel> panel_;
};
