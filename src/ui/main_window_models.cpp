// The local model download window, opened from the settings menu (and the settings dialog's
// download buttons, which trigger the same entry).
#include "ui/dialogs/model_download_dialog.h"
#include "ui/main_window.h"

#include <QAction>

void MainWindow::show_model_download()
{
    ModelDownloadDialog dialog(this);
    dialog.exec();
}
