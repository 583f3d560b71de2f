#include "ui/main_window.h"

// The mask window over burnt-in subtitles is not part of the program yet; the menu entry waits.
void MainWindow::toggle_subtitle_mask(bool) {}
