#pragma once

// Process preparation that must happen before any Qt object exists: library search path,
// runtime log, proxy policy.
void prepare_process(const char *argv0);

// Temporary folder, Qt application, main window, event loop, exit clean-up.
// Returns the exit code of the event loop; throws when start-up fails.
int run_gui(int &argc, char **argv);
