// Opening a path while refusing symbolic links in every component, so that whoever can change a
// directory on the way cannot send the open somewhere else. openat2 with RESOLVE_NO_SYMLINKS where the
// kernel has it, otherwise one component at a time with O_NOFOLLOW.
#pragma once
#include "comum/error.h"
#include "comum/fd.h"

#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/types.h>

struct WalkOptions {
    // How the last component is opened; O_NOFOLLOW and O_CLOEXEC are always added.
    int flags = O_RDONLY | O_DIRECTORY;
    // Missing directories on the way are made with `dirMode` (the file-creation mask applies); the last
    // component too when `flags` holds O_DIRECTORY.
    bool createDirs = false;
    mode_t dirMode = 0755;
    mode_t fileMode = 0644; // with O_CREAT in `flags`
};

// Opens `relative` below the directory `baseFd`, shown as `shownBase` in errors. No component of
// `relative` may be a link or ".."; "." and empty components are skipped, and an empty `relative`
// opens `baseFd` again with `options.flags`.
Result<UniqueFd> openBelow(int baseFd, const std::string& shownBase, std::string_view relative,
                           const WalkOptions& options = {});
// The same below the directory `base`, which is itself opened as given.
Result<UniqueFd> openBelow(const std::string& base, std::string_view relative,
                           const WalkOptions& options = {});
// Opens `path` with no link in any of its components ("/" or the working directory as the base).
Result<UniqueFd> openNoLinks(const std::string& path, const WalkOptions& options = {});

// Tests: whether openat2 may be tried (it is, by default); without it every walk goes component by
// component, as on a kernel older than 5.6.
void allowOpenat2(bool allowed);
