// Files that another account controls (a user's home, a user's file in /tmp) handled by a program that
// may run as root: a link in the file's place is never followed, only a regular file is read (checked on
// the open descriptor, so a FIFO or a device is refused without blocking), and reads are capped.
#pragma once
#include "comum/error.h"
#include "comum/fd.h"

#include <cstddef>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/types.h>

// Where a link on the path is refused: in its last component, or in every one (a path that root takes
// from a user, whose directories the user may change; comum/walk.h `openNoLinks`).
// Where a link on the way refuses the file. `Nowhere` is for the system's own files in root's
// directories (/etc/os-release is a link on most systems), never for a path that a user can change.
enum class LinksRefused { Nowhere, InLastComponent, InEveryComponent };

// Opens `path` for reading. No link where `links` says; the file must be a regular one of at most
// `limit` bytes.
Result<UniqueFd> openRegularFile(const std::string& path, size_t limit,
                                 LinksRefused links = LinksRefused::InLastComponent);

// Reads the whole of such a file (a file that grows past `limit` while it is read is refused too).
Result<std::string> readRegularFile(const std::string& path, size_t limit,
                                    LinksRefused links = LinksRefused::InLastComponent);

// Writing such a file: replaceFile with `refuseLinks` or `asUser` (comum/durable_write.h).
