#pragma once

// Identity of the program, shared by the GUI, the command-line tool and the logs.
inline constexpr const char *APP_VERSION = "V1.63";
inline constexpr const char *APP_NAME_QT = "Corvane Desktop";
inline constexpr const char *APP_TITLE_ZH = "澄屿英语";
inline constexpr const char *APP_DESKTOP_ID = "corvane";

// "1.63": the version Qt is told, without the leading "V".
inline const char *app_version_number() { return APP_VERSION + 1; }
