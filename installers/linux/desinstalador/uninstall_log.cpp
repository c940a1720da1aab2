#include "uninstall_log.h"

#include "comum/clock_text.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/text.h"
#include "detection.h"

#include <cstdarg>
#include <unistd.h>

void logUninstallText(const std::string& message) {
    std::string line = logTimestampNow() + " [uninstall] " + message + "\n";
    std::string home = homeFromEnvironment();
    if (!home.empty()) {
        std::string dir = joinPath(home, layout::kovantDir);
        if (!makeDirs(dir, 0755))
            (void)appendFile(joinPath(dir, "uninstall.log"), line, 0644);
    }
    if (::geteuid() == 0)
        (void)appendFile(kSystemUninstallLog, line, 0644);
}

void logUninstall(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string message = formatTextV(format, ap);
    va_end(ap);
    logUninstallText(message);
}
