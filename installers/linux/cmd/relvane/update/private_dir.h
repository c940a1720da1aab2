// Root's private directory for the copy of an update's installer that it checks and runs: made in a
// directory that belongs to the running user (root) and that nobody else can write, on a file system
// where root may execute (the installed tree's, not /tmp, which may be mounted noexec). Directories of
// earlier runs that were killed are removed when a new one is made.
#pragma once
#include "comum/error.h"
#include "comum/fd.h"

#include <string>

class PrivateDir {
  public:
    PrivateDir() = default;
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;
    // Removed with everything in it.
    ~PrivateDir();

    // Makes the directory (mode 0700) in `parent`, which must belong to the running user and be writable
    // by nobody else. Before that, removes the directories named with
    // layout::verifiedCopyPrefix there that belong to the running user and that no live run holds; a link
    // or a file of such a name stays.
    Error make(const std::string& parent);

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    UniqueFd fd_; // locked for the run's life, so that another run's clean-up leaves it alone
};
