/*
 * Holds one process-wide inference backend behind a mutex; each caller gets its own shared
 * pointer, so a backend replaced later stays alive while someone still uses it.
 */
#include "learning/translation/marian_runtime.h"

#include <mutex>

namespace {

std::mutex &runtime_mutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<MarianRuntime> &registered()
{
    static std::shared_ptr<MarianRuntime> runtime;
    return runtime;
}

} // namespace

std::shared_ptr<MarianRuntime> marian_runtime()
{
    std::lock_guard lock(runtime_mutex());
    return registered();
}

void set_marian_runtime(std::shared_ptr<MarianRuntime> runtime)
{
    std::lock_guard lock(runtime_mutex());
    registered() = std::move(runtime);
}
