// The per-user log files under ~/.kovant: opened, appended and closed for every message; the
// directory is made with mode 0755, the file with 0644; every failure is silent.
//
// A program may run as root with a user's HOME: every file here is reached with no link in any
// component of its path (comum/walk.h), so a link planted in the home never turns a root write or
// removal into one elsewhere; a root process appends as the owner of the home (runAsOwnerOfUserPath),
// so nothing it creates there becomes root's.
#pragma once
#include "comum/error.h"

#include <string>

// ~/.kovant/<fileName>, or "" when there is no home directory.
std::string userLogPath(const std::string& fileName);
void appendUserLogText(const std::string& fileName, const std::string& text);
// The same below a home the caller chose (the uninstaller's rule for HOME differs).
void appendUserLogTextIn(const std::string& home, const std::string& fileName, const std::string& text);

// Appends `text` to the file at `path`, creating it (0644) and its own directory (0755) when missing;
// the directory above that must exist.
Error appendUserFile(const std::string& path, const std::string& text);
// Whether something (a file, a link, a directory) is at `path`, reached with no link on the way.
bool userFileExists(const std::string& path);
// Removes the file (or link, or empty directory) at `path`. A path that is missing, or that passes through a
// link, is an error and nothing is removed.
Error removeUserFile(const std::string& path);
