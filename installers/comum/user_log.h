// The per-user log files under ~/.kovant: opened, appended and closed for every message; the
// directory is made with mode 0755, the file with 0644; every failure is silent.
#pragma once
#include <string>

// ~/.kovant/<fileName>, or "" when there is no home directory.
std::string userLogPath(const std::string& fileName);
void appendUserLogText(const std::string& fileName, const std::string& text);
// The same below a home the caller chose (the uninstaller's rule for HOME differs).
void appendUserLogTextIn(const std::string& home, const std::string& fileName, const std::string& text);
