/*
 * Compares the path's text with a fixed list of directories.
 */
#include "system_path.h"

#include <array>

bool isSystemPath(std::string_view path) {
    static constexpr std::array<std::string_view, 7> systemDirs = {
        "/opt", "/usr", "/usr/local", "/bin", "/sbin", "/usr/bin", "/usr/local/bin"};
    for (std::string_view dir : systemDirs) {
        if (path == dir)
            return true;
        // Requiring a slash after the prefix accepts "/usr/share/x" but not "/usrx".
        if (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/')
            return true;
    }
    return false;
}
