/*
 * Opens a path relative to a directory descriptor without following a symbolic link in any
 * component. The text is first split into components, which rejects ".." before any system call. A
 * single openat2 is then tried; when it is unavailable, reports ENOTDIR, or finds something
 * missing while directories may be created, the same components are opened one at a time. The
 * string overload and openNoLinks only pick the base and end in the descriptor overload. Two
 * process-wide atomics decide whether openat2 is tried.
 */
#include "comum/walk.h"

#include <atomic>
#include <cerrno>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Kept apart from openat2Missing, so that allowing openat2 again does not undo what was learnt
// about the kernel.
std::atomic<bool> openat2Allowed{true};
// Set at the first ENOSYS and not cleared, so later walks go straight to the component loop.
std::atomic<bool> openat2Missing{false};

// The components of `relative`, or an empty list and false when one of them is "..".
bool splitComponents(std::string_view relative, std::vector<std::string>& parts) {
    size_t i = 0;
    // With "<=" an empty text or one ending in "/" gets one more pass, whose empty part is
    // skipped: "a//b/" gives "a", "", "b", "" and so two components.
    while (i <= relative.size()) {
        size_t j = relative.find('/', i);
        if (j == std::string_view::npos)
            j = relative.size();
        std::string_view part = relative.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        parts.emplace_back(part);
    }
    return true;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t k = 0; k < count; ++k)
        out += (k ? "/" : "") + parts[k];
    return out;
}

std::string shownJoin(const std::string& base, const std::string& relative) {
    return base.ends_with('/') ? base + relative : base + "/" + relative;
}

Error walkError(const std::string& shown, int err) {
    if (err == ELOOP)
        return makeError("open " + shown + ": é um link simbólico (ou passa por um)");
    return makeError("open " + shown + ": " + errnoText(err));
}

// -1 with errno ENOSYS when the kernel (or a test) has no openat2.
int tryOpenat2(int dirFd, const std::string& relative, int flags, mode_t mode) {
    if (!openat2Allowed || openat2Missing) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    // openat2 fails with EINVAL when a mode is given without O_CREAT or O_TMPFILE. O_TMPFILE
    // includes the O_DIRECTORY bit, so the whole mask is compared; a plain directory open would
    // otherwise count as one.
    how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    int fd = -1;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dirFd, relative.c_str(), &how, sizeof how));
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN)); // EAGAIN: a rename raced the lookup
    if (fd < 0 && errno == ENOSYS)
        openat2Missing = true;
    return fd;
}

// ENOTDIR on a link opened as a directory with O_NOFOLLOW: told as the link that it is.
int linkAwareErrno(int dirFd, const std::string& name, int err) {
    struct stat st {};
    // The errno value came in as a copy, so fstatat may overwrite errno without losing the error
    // being explained.
    if (err == ENOTDIR && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return ELOOP;
    return err;
}

} // namespace

void allowOpenat2(bool allowed) {
    openat2Allowed = allowed;
}

Result<UniqueFd> openBelow(int baseFd, const std::string& shownBase, std::string_view relative,
                           const WalkOptions& options) {
    std::vector<std::string> parts;
    if (!splitComponents(relative, parts))
        return {UniqueFd(), makeError("open " + shownJoin(shownBase, std::string(relative)) +
                                      ": caminho fora do diretório")};
    const int lastFlags = options.flags | O_NOFOLLOW | O_CLOEXEC;
    // Reached for "", "." and, through openNoLinks, "/". The creation flags are dropped because
    // the base already exists.
    if (parts.empty()) {
        // The base itself, with the flags asked for ("." is never a link).
        UniqueFd fd(::openat(baseFd, ".", (lastFlags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)), options.fileMode));
        if (!fd)
            return {UniqueFd(), walkError(shownBase, errno)};
        return {std::move(fd), {}};
    }

    int fd = tryOpenat2(baseFd, joined(parts, parts.size()), lastFlags, options.fileMode);
    if (fd >= 0)
        return {UniqueFd(fd), {}};
    // ENOTDIR may be a link where a directory was asked for: the component walk tells which it is.
    if (errno != ENOSYS && errno != ENOTDIR && !(errno == ENOENT && options.createDirs))
        return {UniqueFd(), walkError(shownJoin(shownBase, joined(parts, parts.size())), errno)};

    // One component at a time: the directories on the way as O_PATH, which needs no read permission.
    UniqueFd owned;
    // Only borrowed: the caller keeps baseFd, and the descriptors opened on the way belong to
    // `owned`.
    int cur = baseFd;
    const bool lastIsDir = (options.flags & O_DIRECTORY) != 0;
    for (size_t k = 0; k < parts.size(); ++k) {
        const bool last = k + 1 == parts.size();
        const std::string& name = parts[k];
        const std::string shown = shownJoin(shownBase, joined(parts, k + 1));
        const int flags = last ? lastFlags : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = ::openat(cur, name.c_str(), flags, options.fileMode);
        // A missing last component is made only when a directory is asked for. With createDirs and
        // "a/b/file" opened for reading, a and b are made, and the missing file still ends in
        // ENOENT.
        if (next < 0 && errno == ENOENT && options.createDirs && (!last || lastIsDir)) {
            // EEXIST means that someone else made the entry after the failed open. The open that
            // follows still has O_NOFOLLOW, so a link put there is refused.
            if (::mkdirat(cur, name.c_str(), options.dirMode) != 0 && errno != EEXIST)
                return {UniqueFd(), makeError("mkdir " + shown + ": " + errnoText(errno))};
            next = ::openat(cur, name.c_str(), flags, options.fileMode);
        }
        if (next < 0)
            return {UniqueFd(), walkError(shown, linkAwareErrno(cur, name, errno))};
        // The parent is given up only now, after its child has been opened relative to it.
        owned.reset(next);
        cur = next;
    }
    return {std::move(owned), {}};
}

Result<UniqueFd> openBelow(const std::string& base, std::string_view relative, const WalkOptions& options) {
    // Without O_NOFOLLOW, links in `base` are followed. openNoLinks passes only "/" or "." here,
    // so its whole path is still covered.
    UniqueFd baseFd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!baseFd)
        return {UniqueFd(), makeError("open " + base + ": " + errnoText(errno))};
    return openBelow(baseFd.get(), base, relative, options);
}

Result<UniqueFd> openNoLinks(const std::string& path, const WalkOptions& options) {
    // "/a/b" becomes base "/" and relative "a/b"; an empty path opens the working directory.
    const bool rooted = !path.empty() && path[0] == '/';
    return openBelow(rooted ? "/" : ".", rooted ? std::string_view(path).substr(1) : std::string_view(path),
                     options);
}
