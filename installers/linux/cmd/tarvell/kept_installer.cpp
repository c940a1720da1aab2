/*
 * Copies an installer file into a directory on a background thread, then puts it in place by
 * rename. The constructor opens the directory and starts the copy under a temporary name; guardar
 * waits for it, renames it, syncs the directory and only then deletes stale entries. The future is
 * the shared state: reading it empties it, so once guardar has taken the result the destructor
 * finds nothing to discard.
 */
#include "kept_installer.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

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
    // This test must come first, because the kept name itself matches the prefix and suffix below.
    // With 4.6.0 kept, the file for 4.5.1 is stale and an unrelated LEIA-ME is not.
    if (entry == kept)
        return false;
    if (entry.starts_with(kTempPrefix))
        return true;
    return entry.starts_with(kInstallerPrefix) && entry.ends_with(kInstallerSuffix);
}

// Runs on the copy's thread: `source` into the new file `temp` of `dirFd`, whole, with its mode, synced.
Error copiar(const std::string& source, int dirFd, const std::string& dir, const std::string& temp) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return failure("open", source, errno);
    const std::string tempPath = joinPath(dir, temp);
    UniqueFd out(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return failure("open", tempPath, errno);
    if (CopyFailure c = copyAll(in.get(), out.get()))
        return c.writing ? failure("write", tempPath, c.error) : failure("read", source, c.error);
    // The mode is set on the open file, so the umask has no say, and before the fsync, so that the
    // sync covers it.
    if (::fchmod(out.get(), kKeptMode) != 0)
        return failure("chmod", tempPath, errno);
    if (::fsync(out.get()) != 0)
        return failure("fsync", tempPath, errno);
    // release() gives up ownership, so the descriptor is closed only once and an error from close
    // is still reported.
    if (::close(out.release()) != 0)
        return failure("close", tempPath, errno);
    return {};
}

} // namespace

InstaladorGuardado::InstaladorGuardado(std::string source, std::string dir, std::string name)
    : dir_(std::move(dir)), name_(std::move(name)),
      // Its own name: another installer started at the same time copies beside it, not over it.
      temp_(std::string(kTempPrefix) + name_ + "." + std::to_string(::getpid())) {
    if ((inicio_ = makeDirs(dir_, 0755)))
        return;
    dirFd_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd_) {
        inicio_ = failure("open", dir_, errno);
        return;
    }
    (void)::unlinkat(dirFd_.get(), temp_.c_str(), 0); // left by an earlier process of the same number
    try {
        // The thread gets its own copies of the strings but only the number of the descriptor, so
        // dirFd_ must stay open until the future is ready; the destructor waits for that before
        // the members go.
        copia_ = std::async(std::launch::async, copiar, source, dirFd_.get(), dir_, temp_);
    } catch (const std::system_error&) {
        std::promise<Error> now; // no thread to be had: copied here and now
        now.set_value(copiar(source, dirFd_.get(), dir_, temp_));
        copia_ = now.get_future();
    }
}

InstaladorGuardado::~InstaladorGuardado() {
    descartar();
}

void InstaladorGuardado::descartar() {
    if (!copia_.valid())
        return;
    (void)copia_.get();
    (void)::unlinkat(dirFd_.get(), temp_.c_str(), 0);
}

Error InstaladorGuardado::guardar() {
    if (inicio_)
        return inicio_;
    if (!copia_.valid())
        return makeError("a cópia do instalador já foi usada");
    if (Error e = copia_.get()) {
        (void)::unlinkat(dirFd_.get(), temp_.c_str(), 0);
        return e;
    }
    if (::renameat(dirFd_.get(), temp_.c_str(), dirFd_.get(), name_.c_str()) != 0) {
        // errno is saved because the unlinkat below can overwrite it.
        const int err = errno;
        (void)::unlinkat(dirFd_.get(), temp_.c_str(), 0);
        return failure("rename", joinPath(dir_, name_), err);
    }
    // The new name must be on disk before the older files are deleted, or a power loss could leave
    // neither.
    if (::fsync(dirFd_.get()) != 0)
        return failure("fsync", dir_, errno);

    auto entries = listDirectoryAt(dirFd_.get(), dir_);
    if (!entries.ok())
        return entries.error;
    for (const auto& entry : entries.value) {
        if (isStale(entry, name_) && ::unlinkat(dirFd_.get(), entry.c_str(), 0) != 0 && errno != ENOENT)
            return failure("unlink", joinPath(dir_, entry), errno);
    }
    return {};
}

Error guardarInstalador(const std::string& source, const std::string& dir, const std::string& name) {
    return InstaladorGuardado(source, dir, name).guardar();
}
