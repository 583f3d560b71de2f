#include "ui/main_window.h"

#include "ui/dialogs/donate_dialog.h"
#include "ui/dialogs/help_dialog.h"

void MainWindow::show_help()
{
    // One manual for the whole run: reopening it keeps the chapter the learner was reading.
    if (!_help_dialog)
        _help_dialog = new HelpDialog(this);
    _help_dialog->show();
    _help_dialog->raise();
    _help_dialog->activateWindow();
}

void MainWindow::show_donate()
{
    DonateDialog dialog(this);
    dialog.exec();
}
