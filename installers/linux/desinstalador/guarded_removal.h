// The privileged batch's shell form of a product directory's removal, for when the installed
// uninstaller cannot do it: "rm --one-file-system" compares devices only, so it would enter a bind mount
// from the same disk and delete what that shows. The directory is kept whole instead when any mount lies
// below it.
#pragma once
#include <string>
#include <string_view>

// How a directory that stays because of a mount is named, on standard error and in the log.
inline constexpr std::string_view keptForOtherFileSystem = "mantido (outro sistema de arquivos): ";

// The definition of the shell function (bash) that the privileged batch defines once, before any line that
// uses it: when /proc/self/mountinfo lists a mount strictly below its directory, or cannot be read, it
// prints "mantido (...): <dir>" on standard error and fails; otherwise it runs "rm -rf --one-file-system"
// on the directory and ends with its status.
std::string guardedRemovalFunction();
// The batch's line that removes `dir` through that function.
std::string guardedTreeRemovalCmd(std::string_view dir);
// The batch's line that removes, through the same function, each directory in `dir` whose name starts
// with `prefix` (links and files of such a name stay).
std::string guardedRemovalOfEachCmd(std::string_view dir, std::string_view prefix);
