/*
 * Stamps each message with the local time and appends it to the log in the user's home, then to
 * the system log when the effective user is root; the printf-style entry formats first and passes
 * finished text on.
 */
#include "uninstall_log.h"

#include "comum/clock_text.h"
#include "comum/durable_write.h"
#include "comum/text.h"
#include "comum/user_log.h"
#include "detection.h"

#include <cstdarg>
#include <unistd.h>

void logUninstallText(const std::string& message) {
    std::string line = logTimestampNow() + " [uninstall] " + message + "\n";
    appendUserLogTextIn(homeFromEnvironment(), "uninstall.log", line);
    if (::geteuid() == 0)
        (void)appendRegularFile(kSystemUninstallLog, line, 0644);
}

void logUninstall(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string message = formatTextV(format, ap);
    va_end(ap);
    logUninstallText(message);
}
