#include "uninstall_log.h"

#include "comum/clock_text.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "detection.h"

#include <cstdarg>
#include <cstdio>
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
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (n > 0) {
        message.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(message.data(), message.size(), format, ap);
        message.resize(static_cast<size_t>(n));
    }
    va_end(ap);
    logUninstallText(message);
}
