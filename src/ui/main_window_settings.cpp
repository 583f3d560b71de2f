// The settings dialog, opened from the settings menu.
#include "ui/dialogs/settings_dialog.h"
#include "ui/main_window.h"
#include "ui/subtitles/subtitle_label.h"

#include <QAction>

void MainWindow::show_settings()
{
    SettingsDialog dialog(this);
    dialog.setObjectName(QStringLiteral("settings_dialog"));
    // The dialog's download buttons work once the menu's model download entry does.
    dialog.set_model_download_available(act_download_models->isEnabled());
    connect(&dialog, &SettingsDialog::download_models_requested, act_download_models, &QAction::trigger);
    dialog.exec();
    // Saved or not: the subtitle band shows the current line again.
    update_subtitle();
    subtitle_label->set_subtitle(subtitle_label->english(), subtitle_label->translation());
}
