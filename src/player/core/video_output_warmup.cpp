#include "player/core/video_output_warmup.h"

#include "utils/worker.h"

#include <dlfcn.h>

namespace {

// Looked up at run time: libEGL is the GL vendor's, not a build dependency of ours.
using GetDisplay = void *(*)(void *);
using Initialize = unsigned (*)(void *, int *, int *);

} // namespace

void warm_up_video_output()
{
    auto *worker = new Worker([]() -> QVariant {
        void *egl = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!egl)
            return false;
        const auto get_display = reinterpret_cast<GetDisplay>(::dlsym(egl, "eglGetDisplay"));
        const auto initialize = reinterpret_cast<Initialize>(::dlsym(egl, "eglInitialize"));
        if (!get_display || !initialize)
            return false;
        // The default display on the default platform: the X server of DISPLAY here. Never
        // terminated, and the library never closed: holding them is the point.
        void *display = get_display(nullptr);
        int major = 0, minor = 0;
        return display && initialize(display, &major, &minor) != 0;
    });
    track(worker)->start();
}
