/*
 * Ends the process at once, or passes the status to an installed hook. The mutex guards the hook.
 */
#include "app_exit.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}

std::function<void(int)>& exitHook() {
    static std::function<void(int)> hook;
    return hook;
}

} // namespace

void exitProgram(ExitCode exitCode) {
    const int code = exitStatus(exitCode);
    std::function<void(int)> hook;
    {
        std::lock_guard lock(hookMutex());
        hook = exitHook();
    }
    // Called on a copy, with the lock released, so a hook may itself call setExitHook without
    // deadlock.
    if (hook) {
        hook(code);
        return;
    }
    // _Exit does not flush stdio buffers.
    std::fflush(nullptr);
    // At once: background tasks (installer runs, telemetry posts) are not waited for.
    std::_Exit(code);
}

void setExitHook(std::function<void(int)> hook) {
    std::lock_guard lock(hookMutex());
    exitHook() = std::move(hook);
}
