#pragma once

// libVLC's OpenGL video output opens the system's GL driver three times for the first video
// (once per picture format it tries) and unloads it in between; with the many libraries this
// program links, each load spends tens of milliseconds resolving the driver's symbols. One EGL
// display initialised here, on a tracked worker thread once the window is shown, loads
// the driver once and holds it for the life of the process, so those opens find it loaded.
// Does nothing where libEGL or a display is missing. GUI thread; call once.
void warm_up_video_output();
