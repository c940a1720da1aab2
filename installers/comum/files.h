// File-system helpers shared by the programs.
#pragma once
#include "comum/error.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Lexical clean of a path: repeated slashes, "." and ".." resolved; ".." above the root stays at the root.
std::string cleanPath(std::string_view path);
std::string joinPath(std::string_view a, std::string_view b);
std::string baseName(std::string_view path);
std::string dirName(std::string_view path);

bool pathExists(const std::string& path); // follows links
bool pathExistsNoFollow(const std::string& path);
bool isDirectory(const std::string& path);   // follows links
bool isRegularFile(const std::string& path); // follows links

Result<std::string> readFile(const std::string& path);
// Files are written through comum/durable_write.h.
// Reads at most `limit` bytes; `truncated` tells whether the file held more.
Result<std::string> readFileLimited(const std::string& path, size_t limit, bool& truncated);
// Creates the directory and its parents with `mode`; existing ones are left as they are.
Error makeDirs(const std::string& path, mode_t mode);
// Names in the directory open as `dirFd` (left open), in ascending byte order, "."
// and ".." left out; shown as `shownPath` in the error.
Result<std::vector<std::string>> listDirectoryAt(int dirFd, const std::string& shownPath);
// The same for the directory `path`, opened as given (links followed): for paths that no one else can
// change. Other paths are opened through comum/walk.h and listed by descriptor.
Result<std::vector<std::string>> listDirectory(const std::string& path);
Error removePath(const std::string& path); // a file, a link or an empty directory

// What a tree removal left.
struct TreeRemoval {
    // Mount points inside the tree (bind mounts, network shares): left alone with what they hold. The
    // tree's own top when it is a mount point is emptied and listed here.
    std::vector<std::string> mountsLeft;
    // Every entry that could not be removed: "<operation> <path>: <cause>".
    std::vector<std::string> failures;

    bool complete() const { return mountsLeft.empty() && failures.empty(); }
    // "restou: <what>; <what>" for a message, empty when complete.
    std::string describe() const;
};
// Removes `path` and, when it is a directory, everything below it, by descriptor: a link is removed,
// never followed, and no other file system is entered. A missing `path` is already removed.
TreeRemoval removeTreeReporting(const std::string& path);
// The same, with what remains as the error.
Error removeTree(const std::string& path);

// Home directory: $HOME, else the password database entry of the real user.
std::string homeDirectory();
