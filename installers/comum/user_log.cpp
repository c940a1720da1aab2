#include "comum/user_log.h"

#include "comum/as_user.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/walk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory that holds `path`, opened with no link in any component. With `create`, missing
// directories are made (0755): below the home when `path` lies in it, otherwise only the file's own
// directory; never the home or anything above it.
Result<UniqueFd> openParentNoLinks(const std::string& path, bool create) {
    const std::string dir = dirName(cleanPath(path));
    const std::string home = cleanPath(homeDirectory());
    std::string base = dirName(dir);
    std::string below = baseName(dir);
    const bool homeKnown = !homeDirectory().empty() && home != "/";
    if (create && homeKnown && dir.starts_with(home + "/")) {
        base = home;
        below = dir.substr(home.size() + 1);
    }
    auto above = openNoLinks(base);
    if (!above.ok())
        return above;
    return openBelow(above.value.get(), base, below,
                     {.createDirs = create && !(homeKnown && dir == home), .dirMode = 0755});
}

Error asOwnerOfPath(const std::string& path, const std::function<Error()>& work) {
    return runAsOwnerOfUserPath(path, [&]() -> Result<std::string> { return {"", work()}; }).error;
}

} // namespace

std::string userLogPath(const std::string& fileName) {
    std::string home = homeDirectory();
    if (home.empty())
        return "";
    return joinPath(joinPath(home, layout::kovantDir), fileName);
}

void appendUserLogText(const std::string& fileName, const std::string& text) {
    appendUserLogTextIn(homeDirectory(), fileName, text);
}

void appendUserLogTextIn(const std::string& home, const std::string& fileName, const std::string& text) {
    if (home.empty())
        return;
    (void)appendUserFile(joinPath(joinPath(home, layout::kovantDir), fileName), text);
}

Error appendUserFile(const std::string& path, const std::string& text) {
    return asOwnerOfPath(path, [&]() -> Error {
        auto dir = openParentNoLinks(path, true);
        if (!dir.ok())
            return dir.error;
        return appendRegularFileAt(dir.value.get(), baseName(cleanPath(path)), text, 0644);
    });
}

bool userFileExists(const std::string& path) {
    auto dir = openParentNoLinks(path, false);
    struct stat st {};
    return dir.ok() &&
           ::fstatat(dir.value.get(), baseName(cleanPath(path)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Error replaceUserFile(const std::string& path, std::string_view content, mode_t mode) {
    return asOwnerOfPath(path, [&]() -> Error {
        auto dir = openParentNoLinks(path, true);
        if (!dir.ok())
            return dir.error;
        // A link at the name itself is replaced by the rename, never written through.
        return replaceFileAt(dir.value.get(), baseName(cleanPath(path)), content, {.mode = mode}).error;
    });
}

Error removeUserFile(const std::string& path) {
    // With no link on the way the removal can only hit the entry named, so root may do it itself: it
    // leaves nothing behind that could become root's, and an entry in a folder that an older installer
    // made as root in the home (which the user cannot change) still goes.
    auto dir = openParentNoLinks(path, false);
    if (!dir.ok())
        return dir.error;
    const std::string name = baseName(cleanPath(path));
    if (::unlinkat(dir.value.get(), name.c_str(), 0) == 0)
        return {};
    int err = errno;
    if (err == EISDIR || err == EPERM) {
        if (::unlinkat(dir.value.get(), name.c_str(), AT_REMOVEDIR) == 0)
            return {};
        err = errno;
    }
    return makeError("remove " + path + ": " + errnoText(err));
}
