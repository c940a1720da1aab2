#include "comum/safe_file.h"

#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/text.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string openFailure(const std::string& path, int err) {
    // O_NOFOLLOW reports a link in the last component as ELOOP.
    if (err == ELOOP)
        return "open " + path + ": é um link simbólico";
    return "open " + path + ": " + errnoText(err);
}

Error writeContent(int fd, std::string_view data, const std::string& name) {
    if (int err = writeAll(fd, data))
        return makeError("write " + name + ": " + errnoText(err));
    return {};
}

std::string temporaryName(const std::string& name) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return "." + name + formatText(".%016llx.tmp", static_cast<unsigned long long>(rng()));
}

} // namespace

Result<UniqueFd> openRegularFile(const std::string& path, size_t limit) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return {UniqueFd(), makeError(openFailure(path, errno))};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return {UniqueFd(), makeError("stat " + path + ": " + errnoText(errno))};
    if (!S_ISREG(st.st_mode))
        return {UniqueFd(), makeError(path + ": não é um arquivo comum")};
    if (static_cast<unsigned long long>(st.st_size) > limit)
        return {UniqueFd(), makeError(formatText("%s: maior que %zu bytes", path.c_str(), limit))};
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return {std::move(fd), {}};
}

Result<std::string> readRegularFile(const std::string& path, size_t limit) {
    auto fd = openRegularFile(path, limit);
    if (!fd.ok())
        return {"", fd.error};
    ReadAll read = readAll(fd.value.get(), limit);
    if (read.error)
        return {"", makeError("read " + path + ": " + errnoText(read.error))};
    if (read.overLimit)
        return {"", makeError(formatText("%s: maior que %zu bytes", path.c_str(), limit))};
    return {std::move(read.data), {}};
}

Error writeFileReplacing(int dirFd, const std::string& name, std::string_view content, mode_t mode) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return makeError("nome de arquivo inválido: " + name);
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temp = temporaryName(name);
        fd.reset(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST)
            break;
    }
    if (!fd)
        return makeError(openFailure(temp, errno));
    auto fail = [&](Error e) {
        fd.reset();
        (void)::unlinkat(dirFd, temp.c_str(), 0);
        return e;
    };
    if (Error e = writeContent(fd.get(), content, name))
        return fail(e);
    // fchmod on the descriptor: the requested mode, whatever the file-creation mask.
    if (::fchmod(fd.get(), mode) != 0)
        return fail(makeError("chmod " + name + ": " + errnoText(errno)));
    if (::close(fd.release()) != 0)
        return fail(makeError("close " + name + ": " + errnoText(errno)));
    if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0)
        return fail(makeError("rename " + name + ": " + errnoText(errno)));
    return {};
}

Error writeFileReplacing(const std::string& path, std::string_view content, mode_t mode) {
    const std::string dir = dirName(path);
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd)
        return makeError("open " + dir + ": " + errnoText(errno));
    return writeFileReplacing(dirFd.get(), baseName(path), content, mode);
}

Error appendRegularFileAt(int dirFd, const std::string& name, std::string_view content, mode_t mode) {
    UniqueFd fd(::openat(dirFd, name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd)
        return makeError(openFailure(name, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return makeError(name + ": não é um arquivo comum");
    return writeContent(fd.get(), content, name);
}
