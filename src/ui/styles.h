#pragma once

#include <QString>

// The dark theme: MAIN_STYLE on the main window (inherited by its children and dialogs),
// SUBTITLE_STYLE on the subtitle display. Accent #4fc3f7.
extern const QString MAIN_STYLE;
extern const QString SUBTITLE_STYLE;
extern const QString TITLE_BAR_STYLE;

// CJK-capable fonts first; the platform default after them.
QStringList ui_font_families();

// The pictures compiled into the widget library (":/assets/…"). It is a static archive, so the
// linker drops their self-registration unless someone asks for it by name; every window that
// shows one calls this first. Cheap after the first call.
void register_assets();
