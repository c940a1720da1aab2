/*
 * Stamps messages with the time and appends them to the user's log files. logUpdate builds one
 * entry from printf arguments for a fixed file, while appendToLog writes a block to whichever path
 * the caller names. Both path functions go through logPathOf and so share its fallback when no
 * user path is available.
 */
#include "update_log.h"

#include "comum/clock_text.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/text.h"
#include "comum/user_log.h"

#include <cstdarg>

namespace {

const char* const kUpdateLogName = "update.log";
const char* const kInstallLogName = "install.log";

std::string logPathOf(const char* name) {
    std::string path = userLogPath(name);
    if (path.empty())
        return joinPath(layout::kovantDir, name);
    return path;
}

} // namespace

const char* boolText(bool value) {
    return value ? "true" : "false";
}

void logUpdate(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = formatTextV(fmt, args);
    va_end(args);
    // One append per line, so that lines from several threads never interleave.
    appendUserLogText(kUpdateLogName, logTimestampNow() + " [relvane] " + message + "\n");
}

void appendToLog(const std::string& path, const std::string& text) {
    if (text.find_first_not_of(" \t\n\r\v\f") == std::string::npos)
        return;
    // Only line feeds are stripped from the end: "a\n\n" becomes "a", but "a\n \n" keeps its last
    // blank.
    std::string body = text;
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    (void)appendUserFile(path, "\n===== " + logTimestampNow() + " =====\n" + body + "\n");
}

std::string updateLogPath() {
    return logPathOf(kUpdateLogName);
}
std::string installLogPath() {
    return logPathOf(kInstallLogName);
}
