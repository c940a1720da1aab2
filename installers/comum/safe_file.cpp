/*
 * Opens and reads files under a link policy, a regular-file rule and a size limit. openRegularFile
 * opens first and then checks the descriptor with fstat, so the object checked is the one that
 * gets read, even if the path is replaced meanwhile. readRegularFile builds on it and applies the
 * limit again to the bytes read, because the reported size may be out of date or 0, as for files
 * in /proc.
 */
#include "comum/safe_file.h"

#include "comum/fd_io.h"
#include "comum/text.h"
#include "comum/walk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string openFailure(const std::string& path, int err) {
    // O_NOFOLLOW reports a link in the last component as ELOOP.
    if (err == ELOOP)
        return "open " + path + ": é um link simbólico";
    return "open " + path + ": " + errnoText(err);
}

} // namespace

Result<UniqueFd> openRegularFile(const std::string& path, size_t limit, LinksRefused links) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd;
    if (links == LinksRefused::InEveryComponent) {
        auto walked = openNoLinks(path, {.flags = kFlags});
        if (!walked.ok())
            return {UniqueFd(), walked.error};
        fd = std::move(walked.value);
    } else {
        // O_NOFOLLOW covers the last component only, so links among the directories are followed
        // in both modes handled here. Nowhere drops the flag and follows a final link too.
        fd.reset(::open(path.c_str(), links == LinksRefused::Nowhere ? kFlags & ~O_NOFOLLOW : kFlags));
        if (!fd)
            return {UniqueFd(), makeError(openFailure(path, errno))};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {UniqueFd(), makeError("stat " + path + ": " + errnoText(errno))};
    if (!S_ISREG(st.st_mode))
        return {UniqueFd(), makeError(path + ": não é um arquivo comum")};
    if (static_cast<unsigned long long>(st.st_size) > limit)
        return {UniqueFd(), makeError(formatText("%s: maior que %zu bytes", path.c_str(), limit))};
    // O_NONBLOCK was needed only for the open; callers get a descriptor with ordinary blocking
    // behaviour.
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return {std::move(fd), {}};
}

Result<std::string> readRegularFile(const std::string& path, size_t limit, LinksRefused links) {
    auto fd = openRegularFile(path, limit, links);
    if (!fd.ok())
        return {"", fd.error};
    ReadAll read = readAll(fd.value.get(), limit);
    if (read.error)
        return {"", makeError("read " + path + ": " + errnoText(read.error))};
    if (read.overLimit)
        return {"", makeError(formatText("%s: maior que %zu bytes", path.c_str(), limit))};
    return {std::move(read.data), {}};
}
