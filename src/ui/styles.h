#pragma once

#include <QString>

// The dark theme: MAIN_STYLE on the main window (inherited by its children and dialogs),
// SUBTITLE_STYLE on the subtitle display. Accent #4fc3f7.
extern const QString MAIN_STYLE;
extern const QString SUBTITLE_STYLE;
extern const QString TITLE_BAR_STYLE;

// CJK-capable fonts first; the platform default after them.
QStringList ui_font_families();
