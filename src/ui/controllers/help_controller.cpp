/*
 * Runs the help menu's three actions and the dialogs behind them. The update check goes to a
 * worker, and both its result and its error come back through on_update_checked, which frees the
 * action and picks the message. A new version leads on to prompt_update, where the learner decides
 * whether the browser opens.
 */
#include "ui/controllers/help_controller.h"

#include "ui/dialogs/donate_dialog.h"
#include "ui/dialogs/help_dialog.h"
#include "utils/app_error.h"
#include "utils/app_info.h"
#include "utils/runtime_log.h"
#include "utils/update_check.h"
#include "utils/worker.h"

#include <QAction>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {

// Also the idle label of the check action: on_update_checked puts it back after the running text.
const QString UPDATE_TITLE = QStringLiteral("检查更新");

} // namespace

HelpController::HelpController(QWidget *window) : QObject(window), window_(window)
{
    manual_ = new QAction(QStringLiteral("使用手册"), this);
    check_update_ = new QAction(UPDATE_TITLE, this);
    donate_ = new QAction(QStringLiteral("打赏作者"), this);
    connect(manual_, &QAction::triggered, this, &HelpController::show_help);
    connect(donate_, &QAction::triggered, this, &HelpController::show_donate);
    connect(check_update_, &QAction::triggered, this, &HelpController::show_check_update);
}

// Shown without blocking, so the manual can stay open beside the video. The QPointer turns null if
// the dialog is destroyed, and the next call then builds a new one.
void HelpController::show_help()
{
    // One manual for the whole run: reopening it keeps the chapter the learner was reading.
    if (!help_dialog_)
        help_dialog_ = new HelpDialog(window_);
    help_dialog_->show();
    help_dialog_->raise();
    help_dialog_->activateWindow();
}

void HelpController::show_donate()
{
    DonateDialog dialog(window_);
    dialog.exec();
}

void HelpController::show_check_update()
{
    if (!check_update_->isEnabled())
        return; // a check is already running
    // Disabled before the worker starts, which keeps a second check from running beside the first;
    // on_update_checked is the place that enables it again.
    check_update_->setEnabled(false);
    check_update_->setText(QStringLiteral("正在检查…"));
    // Copied into the lambda by value, because the check runs after this method has returned.
    const QString current = QString::fromLatin1(APP_VERSION);
    auto *worker =
        track(new Worker([current]() -> QVariant { return QVariant::fromValue(check_update(current)); }));
    // Having this controller as context drops the call if the controller is gone, and runs it in
    // the controller's thread, as message boxes require.
    connect(worker, &Worker::result, this,
            [this](const QVariant &value) { on_update_checked(value.value<UpdateResult>()); });
    // A failed check is turned into a result with status "error", so it too passes through the
    // code that enables the action again.
    connect(worker, &Worker::error, this, [this](const QString &message) {
        UpdateResult failed;
        failed.status = QStringLiteral("error");
        failed.message = message;
        on_update_checked(failed);
    });
    worker->start();
}

void HelpController::on_update_checked(const UpdateResult &result)
{
    // A failure escaping a slot would end the program; the log keeps it instead.
    try {
        // Restored before any message box opens, so the action is usable again even if showing the
        // result throws.
        check_update_->setEnabled(true);
        check_update_->setText(UPDATE_TITLE);
        const QString version = QString::fromLatin1(APP_VERSION);
        if (result.status == QLatin1String("latest")) {
            QMessageBox::information(window_, UPDATE_TITLE,
                                     QStringLiteral("当前已是最新版本（%1）。").arg(version));
        } else if (result.status == QLatin1String("unconfigured")) {
            QMessageBox::information(window_, UPDATE_TITLE,
                                     QStringLiteral("这个版本没有设置检查更新的地址，无法在程序里检查。\n请到"
                                                    "你下载本程序的地方查看是否有新版本。"));
        } else if (result.status == QLatin1String("available")) {
            // Opens a modal box from inside the try block, so an exception in the prompt is logged
            // as well.
            prompt_update(result);
        } else {
            const QString message = result.message.isEmpty() ? QStringLiteral("未知错误") : result.message;
            QMessageBox::warning(window_, UPDATE_TITLE, QStringLiteral("检查失败：%1").arg(message));
        }
    } catch (...) {
        log_error(QStringLiteral("[Update] 显示检查结果失败: %1").arg(current_exception_message()));
    }
}

void HelpController::prompt_update(const UpdateResult &result)
{
    // Both values go into one arg call, which fills them in a single pass: a "%2" inside the
    // version text would stay as it is.
    QMessageBox box(
        QMessageBox::Information, UPDATE_TITLE,
        QStringLiteral("发现新版本 %1（当前 %2）").arg(result.version, QString::fromLatin1(APP_VERSION)),
        QMessageBox::NoButton, window_);
    if (!result.changelog.isEmpty())
        box.setInformativeText(result.changelog);
    QPushButton *download = box.addButton(QStringLiteral("前往下载"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("稍后再说"), QMessageBox::RejectRole);
    box.exec();
    // Closing the box in another way, such as with Escape, counts as declining too.
    if (box.clickedButton() != download)
        return;
    // Checked again here, not only when the manifest was read: this address hands out an
    // executable, and nothing but a web address may reach the desktop's handler.
    const QUrl url(result.download_url.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The raw text and the parsed address must both pass. An address with the scheme "file", for
    // example, is logged and goes no further.
    if (!is_http_download_url(result.download_url) || !url.isValid()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        log_error(QStringLiteral("[Update] 下载地址不是 http(s)，未打开"));
        return;
    }
    const bool opened = open_url_ ? open_url_(url) : QDesktopServices::openUrl(url);
    if (!opened)
        log_error(QStringLiteral("[Update] 无法用浏览器打开下载地址"));
}
