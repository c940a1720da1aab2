// The one way to write a file that replaces another: a temporary file beside it, written whole, synced,
// renamed over the name, and the directory synced (dpkg's and rauc's way). A power loss at any moment
// leaves the old content or the new one, never an empty or partial file.
#pragma once
#include "comum/as_user.h"
#include "comum/error.h"

#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

struct WriteOptions {
    mode_t mode = 0644; // exactly, whatever the file-creation mask
    // An existing regular file keeps its mode and, for root, its owner (a system file that an
    // administrator tuned).
    bool keepModeAndOwner = false;
    // No component of the path may be a link, the name included (a path that someone else can change).
    // Without it the directory is opened as given, and a link at the name is replaced by the file. Either
    // way nothing is ever written through a link, and a FIFO or a device at the name is replaced.
    bool refuseLinks = false;
    // A link at the name stays a link and its target is replaced instead (root's own links, such as a
    // linked /etc/hosts). Not with `refuseLinks`.
    bool keepLink = false;
    // The whole write runs in a child that took these ids (a user's file handled by root).
    std::optional<UserIds> asUser;
};

enum class WriteWay {
    Renamed, // the usual way
    // The name could not be renamed over (EBUSY, EXDEV: a file bind-mounted by a container): it was
    // written over in place and synced. Durable as far as that file system allows; worth a log line.
    InPlace,
};

Result<WriteWay> replaceFile(const std::string& path, std::string_view content,
                             const WriteOptions& options = {});
// The same for `name` in the directory `dirFd` (which may be an O_PATH descriptor).
Result<WriteWay> replaceFileAt(int dirFd, const std::string& name, std::string_view content,
                               const WriteOptions& options = {});
// replaceFile with only a mode, for the many callers with nothing else to say.
Error writeFile(const std::string& path, std::string_view content, mode_t mode);

// Whether `candidate` is one of the temporary names (".<name>.<16 letters or digits>.tmp") of `name`, ours
// or the uninstaller's shell's. A run cut short leaves them; the next write of `name` removes them.
bool isReplaceTempOf(std::string_view candidate, std::string_view name);

// Appends `content` in one write to `name` in `dirFd` (AT_FDCWD: a path), created with `mode` when
// missing: never through a link in the file's place, and only to a regular file.
Error appendRegularFileAt(int dirFd, const std::string& name, std::string_view content, mode_t mode);
inline Error appendRegularFile(const std::string& path, std::string_view content, mode_t mode) {
    return appendRegularFileAt(AT_FDCWD, path, content, mode);
}
