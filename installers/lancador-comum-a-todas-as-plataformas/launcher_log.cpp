/*
 * Appends timestamped lines to the launcher's log, removes that log, and builds its path under
 * HOME as text for the user.
 */
#include "launcher_log.h"

#include "comum/clock_text.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/user_log.h"

#include <cstdlib>
#include <unistd.h>

void logLauncher(const std::string& message) {
    appendUserLogText(launcherLogName, "[" + logTimestampNow() + "] " + message + "\n");
}

void clearLogFile() {
    std::string path = userLogPath(launcherLogName);
    if (!path.empty())
        (void)removeUserFile(path);
}

std::string launcherLogPathForUser() {
    const char* home = std::getenv("HOME");
    // getenv gives null without HOME, and no std::string may be built from null.
    return joinPath(joinPath(home ? home : "", layout::kovantDir), launcherLogName);
}
