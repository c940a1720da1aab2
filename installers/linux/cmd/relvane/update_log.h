// The assistant's two logs under ~/.kovant: one line per message in "update.log" and dated blocks of
// installer output in "install.log". Every failure is silent; any thread may write.
#pragma once
#include <string>

// Appends "<date time> [relvane] <message>\n" to the update log. The format takes printf
// conversions; pass booleans through boolText().
void logUpdate(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// "true" or "false", as booleans appear in the log lines.
const char* boolText(bool value);

// Appends "\n===== <date time> =====\n", the text without its trailing line ends and one line end;
// a blank text writes nothing.
void appendToLog(const std::string& path, const std::string& text);

// ~/.kovant/update.log and ~/.kovant/install.log (relative paths when there is no home directory).
std::string updateLogPath();
std::string installLogPath();
