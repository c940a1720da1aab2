#include "kept_installer.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kKeptMode = 0644;
constexpr std::string_view kInstallerPrefix = "Quilmar-Kovant-";
constexpr std::string_view kInstallerSuffix = "-Linux-x86_64.bin";
constexpr std::string_view kTempPrefix = ".guardando-";

Error failure(std::string_view operation, const std::string& path, int err) {
    return makeError(std::string(operation) + " " + path + ": " + errnoText(err));
}

// Another installer file, or the temporary file of a copy that a power loss interrupted.
bool isStale(const std::string& entry, const std::string& kept) {
    if (entry == kept)
        return false;
    if (entry.starts_with(kTempPrefix))
        return true;
    return entry.starts_with(kInstallerPrefix) && entry.ends_with(kInstallerSuffix);
}

} // namespace

Error guardarInstalador(const std::string& source, const std::string& dir, const std::string& name) {
    if (Error e = makeDirs(dir, 0755))
        return e;
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd)
        return failure("open", dir, errno);
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return failure("open", source, errno);

    const std::string temp = std::string(kTempPrefix) + name;
    (void)::unlinkat(dirFd.get(), temp.c_str(), 0);
    UniqueFd out(
        ::openat(dirFd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string tempPath = joinPath(dir, temp);
    if (!out)
        return failure("open", tempPath, errno);
    auto fail = [&](Error e) {
        out.reset();
        (void)::unlinkat(dirFd.get(), temp.c_str(), 0);
        return e;
    };
    if (CopyFailure c = copyAll(in.get(), out.get()))
        return fail(c.writing ? failure("write", tempPath, c.error) : failure("read", source, c.error));
    if (::fchmod(out.get(), kKeptMode) != 0)
        return fail(failure("chmod", tempPath, errno));
    if (::fsync(out.get()) != 0)
        return fail(failure("fsync", tempPath, errno));
    if (::close(out.release()) != 0)
        return fail(failure("close", tempPath, errno));
    if (::renameat(dirFd.get(), temp.c_str(), dirFd.get(), name.c_str()) != 0)
        return fail(failure("rename", joinPath(dir, name), errno));
    if (::fsync(dirFd.get()) != 0)
        return failure("fsync", dir, errno);

    auto entries = listDirectoryAt(dirFd.get(), dir);
    if (!entries.ok())
        return entries.error;
    for (const auto& entry : entries.value) {
        if (isStale(entry, name) && ::unlinkat(dirFd.get(), entry.c_str(), 0) != 0 && errno != ENOENT)
            return failure("unlink", joinPath(dir, entry), errno);
    }
    return {};
}
