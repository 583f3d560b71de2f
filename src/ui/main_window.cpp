#include "ui/main_window.h"

#include "utils/app_info.h"
#include "utils/runtime_log.h"

#include <QCloseEvent>
#include <QLabel>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("%1 %2").arg(QString::fromUtf8(APP_TITLE_ZH), QString::fromLatin1(APP_VERSION)));
    setObjectName(QStringLiteral("MainWindow"));
    setStyleSheet(QStringLiteral("QMainWindow { background-color: #1e1e1e; } QLabel { color: #9a9a9a; }"));
    auto *placeholder = new QLabel(this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    resize(1100, 700);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    log_info(QStringLiteral("[App] 主窗口已显示：%1").arg(windowTitle()));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    delete_runtime_log();
    event->accept();
}
