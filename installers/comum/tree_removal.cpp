// The one tree remover: descriptor by descriptor, links removed and never followed, and no step into
// another file system, so that a bind mount or a network share inside a tree outlives its removal.
#include "comum/fd.h"
#include "comum/files.h"
#include "comum/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where an entry lives: its mount, and whether it is the top of one.
struct Place {
    bool found = false;
    int error = 0;
    bool directory = false;
    bool mountRoot = false;
    unsigned long long mount = 0; // the mount id, else the device
};

Place placeOf(int dirFd, const char* name) {
    struct statx sx {};
    Place p;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &sx) != 0) {
        p.error = errno;
        return p;
    }
    p.found = true;
    p.directory = S_ISDIR(sx.stx_mode);
    p.mountRoot =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
    // The device tells file systems apart where the kernel gives no mount id (before 5.8); a bind mount
    // from the same file system then shows only as a mount root, or not at all before 5.8.
    p.mount = (sx.stx_mask & STATX_MNT_ID)
                  ? sx.stx_mnt_id
                  : (static_cast<unsigned long long>(sx.stx_dev_major) << 32 | sx.stx_dev_minor);
    return p;
}

struct Remover {
    unsigned long long mount = 0;
    TreeRemoval result;

    void fail(const std::string& op, const std::string& path, int err) {
        result.failures.push_back(op + " " + path + ": " + errnoText(err));
    }

    // Empties the directory `dirFd` (shown as `shown`).
    void empty(int dirFd, const std::string& shown) {
        auto names = listDirectoryAt(dirFd, shown);
        if (!names.ok()) {
            result.failures.push_back(names.error.message);
            return;
        }
        for (const auto& name : names.value)
            removeEntry(dirFd, name, shown + "/" + name);
    }

    void removeEntry(int dirFd, const std::string& name, const std::string& shown) {
        Place p = placeOf(dirFd, name.c_str());
        if (!p.found) {
            if (p.error != ENOENT)
                fail("stat", shown, p.error);
            return;
        }
        if (p.mountRoot || p.mount != mount) {
            result.mountsLeft.push_back(shown);
            return;
        }
        if (p.directory) {
            UniqueFd sub(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) {
                fail("open", shown, errno);
                return;
            }
            const size_t before = result.failures.size() + result.mountsLeft.size();
            empty(sub.get(), shown);
            // Something below stayed: the directory cannot go, and says nothing more than that.
            if (result.failures.size() + result.mountsLeft.size() != before)
                return;
        }
        if (::unlinkat(dirFd, name.c_str(), p.directory ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
            fail("remove", shown, errno);
    }
};

} // namespace

std::string TreeRemoval::describe() const {
    std::vector<std::string> parts;
    for (const auto& m : mountsLeft)
        parts.push_back(m + " (outro sistema de arquivos, mantido)");
    parts.insert(parts.end(), failures.begin(), failures.end());
    return parts.empty() ? "" : "restou: " + joinStrings(parts, "; ");
}

TreeRemoval removeTreeReporting(const std::string& path) {
    Remover r;
    const std::string clean = cleanPath(path);
    const std::string parentPath = dirName(clean);
    const std::string name = baseName(clean);
    UniqueFd parent(::open(parentPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        if (errno != ENOENT)
            r.fail("open", parentPath, errno);
        return r.result;
    }
    Place top = placeOf(parent.get(), name.c_str());
    if (!top.found) {
        if (top.error != ENOENT)
            r.fail("stat", clean, top.error);
        return r.result;
    }
    if (!top.directory) {
        if (::unlinkat(parent.get(), name.c_str(), 0) != 0 && errno != ENOENT)
            r.fail("remove", clean, errno);
        return r.result;
    }
    r.mount = top.mount;
    if (!top.mountRoot) {
        r.removeEntry(parent.get(), name, clean);
        return r.result;
    }
    // The tree is a mount point of its own: what it holds goes, the mount point stays.
    UniqueFd dir(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        r.fail("open", clean, errno);
        return r.result;
    }
    r.empty(dir.get(), clean);
    r.result.mountsLeft.push_back(clean);
    return r.result;
}

Error removeTree(const std::string& path) {
    TreeRemoval r = removeTreeReporting(path);
    if (r.complete())
        return {};
    return makeError("remove " + path + ": " + r.describe());
}
