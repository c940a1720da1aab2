// Files in a user's home: the per-user logs under ~/.kovant (opened, appended and closed for every
// message; the directory is made with mode 0755, the file with 0644; every failure is silent), and every
// other entry a program writes, reads or removes there.
//
// A program may run as root with a user's HOME: every file here is reached with no link in any
// component of its path (comum/walk.h), so a link planted in the home never turns a root write or
// removal into one elsewhere; a root process writes as the owner of the home (runAsOwnerOfUserPath), so
// nothing it creates there becomes root's.
#pragma once
#include "comum/error.h"

#include <string>
#include <string_view>
#include <sys/types.h>

// ~/.kovant/<fileName>, or "" when there is no home directory.
std::string userLogPath(const std::string& fileName);
void appendUserLogText(const std::string& fileName, const std::string& text);
// The same below a home the caller chose (the uninstaller's rule for HOME differs).
void appendUserLogTextIn(const std::string& home, const std::string& fileName, const std::string& text);

// Missing directories of a file are made (0755) below the home, or only its own directory elsewhere.
//
// Appends `text` to the file at `path`, creating it (0644) when missing; never through a link.
Error appendUserFile(const std::string& path, const std::string& text);
// Replaces the file at `path` with `content` (comum/durable_write.h, file mode `mode`). A link on the way
// is refused; one at the name is replaced, never written through.
Error replaceUserFile(const std::string& path, std::string_view content, mode_t mode);
// (Reading such a file: readRegularFile with LinksRefused::InEveryComponent, comum/safe_file.h; any process
// may, as nothing is created.)
// Whether something (a file, a link, a directory) is at `path`, reached with no link on the way.
bool userFileExists(const std::string& path);
// Removes the file (or link, or empty directory) at `path`. A path that is missing, or that passes through a
// link, is an error and nothing is removed.
Error removeUserFile(const std::string& path);
