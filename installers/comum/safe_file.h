// Files that another account controls (a user's home, a user's file in /tmp) handled by a program that
// may run as root: a link in the file's place is never followed, only a regular file is read (checked on
// the open descriptor, so a FIFO or a device is refused without blocking), reads are capped, and a write
// reaches its name only by renaming a complete temporary file made beside it.
#pragma once
#include "comum/error.h"
#include "comum/fd.h"

#include <cstddef>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/types.h>

// Opens `path` for reading. Its last component must not be a link; the file must be a regular one of
// at most `limit` bytes.
Result<UniqueFd> openRegularFile(const std::string& path, size_t limit);

// Reads the whole of such a file (a file that grows past `limit` while it is read is refused too).
Result<std::string> readRegularFile(const std::string& path, size_t limit);

// Writes `content` under `name` in the directory `dirFd`: a new temporary file beside it (created
// exclusively, never through a link), given `mode`, then renamed over `name`. Whatever was at `name`
// (a file, a link, a FIFO) is replaced, never written through. On failure nothing is left behind.
Error writeFileReplacing(int dirFd, const std::string& name, std::string_view content, mode_t mode);
// The same in the directory of `path`, which must exist.
Error writeFileReplacing(const std::string& path, std::string_view content, mode_t mode);

// Appends `content` in one write to `name` in `dirFd` (AT_FDCWD: a path), created with `mode` when
// missing: never through a link in the file's place, and only to a regular file.
Error appendRegularFileAt(int dirFd, const std::string& name, std::string_view content, mode_t mode);
inline Error appendRegularFile(const std::string& path, std::string_view content, mode_t mode) {
    return appendRegularFileAt(AT_FDCWD, path, content, mode);
}
