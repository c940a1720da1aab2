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
// Reads at most `limit` bytes; `truncated` tells whether the file held more.
Result<std::string> readFileLimited(const std::string& path, size_t limit, bool& truncated);
// Creates with `mode` or truncates an existing file in place (which keeps its mode).
Error writeFile(const std::string& path, std::string_view content, mode_t mode);
Error appendFile(const std::string& path, std::string_view content, mode_t mode);
// Creates the directory and its parents with `mode`; existing ones are left as they are.
Error makeDirs(const std::string& path, mode_t mode);
// Names in a directory in ascending byte order, "." and ".." left out.
Result<std::vector<std::string>> listDirectory(const std::string& path);
// The same for a directory open as `dirFd` (left open), shown as `shownPath` in the error.
Result<std::vector<std::string>> listDirectoryAt(int dirFd, const std::string& shownPath);
Error removePath(const std::string& path); // a file, a link or an empty directory
Error removeTree(const std::string& path);

// Home directory: $HOME, else the password database entry of the real user.
std::string homeDirectory();
