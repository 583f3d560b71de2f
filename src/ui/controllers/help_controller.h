#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class HelpDialog;
class QAction;
class QUrl;
class QWidget;
struct UpdateResult;

// The help menu: the user manual, the update check with its prompt, and the donation dialog.
class HelpController : public QObject {
    Q_OBJECT
public:
    explicit HelpController(QWidget *window);

    // "使用手册", "检查更新", "打赏作者".
    QAction *manual_action() const { return manual_; }
    QAction *check_update_action() const { return check_update_; }
    QAction *donate_action() const { return donate_; }

    void show_help();
    void show_donate();
    void show_check_update();
    void on_update_checked(const UpdateResult &result);
    void prompt_update(const UpdateResult &result);
    // Hands a download address to the browser; empty means the desktop's URL handler.
    void set_open_url(std::function<bool(const QUrl &)> open_url) { open_url_ = std::move(open_url); }

private:
    QWidget *window_;
    QAction *manual_ = nullptr;
    QAction *check_update_ = nullptr;
    QAction *donate_ = nullptr;
    QPointer<HelpDialog> help_dialog_; // created on first use, kept while the window lives
    std::function<bool(const QUrl &)> open_url_;
};
