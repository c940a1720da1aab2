#include "update_log.h"

#include "comum/clock_text.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/user_log.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

const char* const kUpdateLogName = "update.log";
const char* const kInstallLogName = "install.log";

std::string logPathOf(const char* name) {
    std::string path = userLogPath(name);
    if (path.empty())
        return joinPath(layout::kovantDir, name);
    return path;
}

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return "";
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

} // namespace

const char* boolText(bool value) {
    return value ? "true" : "false";
}

void logUpdate(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string message = vformat(fmt, args);
    va_end(args);
    // One append per line, so that lines from several threads never interleave.
    appendUserLogText(kUpdateLogName, logTimestampNow() + " [relvane] " + message + "\n");
}

void appendToLog(const std::string& path, const std::string& text) {
    if (text.find_first_not_of(" \t\n\r\v\f") == std::string::npos)
        return;
    if (makeDirs(dirName(path), 0755))
        return;
    std::string body = text;
    while (!body.empty() && body.back() == '\n')
        body.pop_back();
    (void)appendFile(path, "\n===== " + logTimestampNow() + " =====\n" + body + "\n", 0644);
}

std::string updateLogPath() {
    return logPathOf(kUpdateLogName);
}
std::string installLogPath() {
    return logPathOf(kInstallLogName);
}
