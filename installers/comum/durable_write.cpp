#include "comum/durable_write.h"

#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/text.h"
#include "comum/walk.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempRandomChars = 16; // hex digits here, letters and digits from mktemp(1)

std::string temporaryName(const std::string& name) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return "." + name + formatText(".%016llx", static_cast<unsigned long long>(rng())) +
           std::string(kTempSuffix);
}

bool validName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// What earlier runs cut short left of `name`: regular files only, never a link's target.
void removeLeftovers(int dirFd, const std::string& name) {
    UniqueFd dir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return;
    auto names = listDirectoryAt(dir.get(), name);
    for (const auto& n : names.value) {
        struct stat st {};
        if (isReplaceTempOf(n, name) && ::fstatat(dir.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode))
            (void)::unlinkat(dir.get(), n.c_str(), 0);
    }
}

Error syncDirectory(int dirFd, const std::string& shown) {
    UniqueFd dir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return makeError("open diretório de " + shown + ": " + errnoText(errno));
    // EINVAL: a file system that cannot sync a directory (some network ones); nothing more to do there.
    if (::fsync(dir.get()) != 0 && errno != EINVAL)
        return makeError("sync diretório de " + shown + ": " + errnoText(errno));
    return {};
}

// The name is a mount point of its own: the content goes over the old one, then the length is cut, so
// that no moment holds an empty file.
Result<WriteWay> writeInPlace(int dirFd, const std::string& name, const std::string& shown,
                              std::string_view content) {
    UniqueFd fd(::openat(dirFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return {{}, makeError("open " + shown + ": " + errnoText(errno))};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {{}, makeError("open " + shown + ": não é um arquivo comum")};
    if (int err = writeAll(fd.get(), content))
        return {{}, makeError("write " + shown + ": " + errnoText(err))};
    if (::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0)
        return {{}, makeError("truncate " + shown + ": " + errnoText(errno))};
    if (::fsync(fd.get()) != 0)
        return {{}, makeError("sync " + shown + ": " + errnoText(errno))};
    if (::close(fd.release()) != 0)
        return {{}, makeError("close " + shown + ": " + errnoText(errno))};
    return {WriteWay::InPlace, {}};
}

Result<WriteWay> replaceHere(int dirFd, const std::string& name, const std::string& shown,
                             std::string_view content, const WriteOptions& options) {
    if (!validName(name))
        return {{}, makeError("nome de arquivo inválido: " + shown)};
    struct stat old {};
    const bool exists = ::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && options.refuseLinks && S_ISLNK(old.st_mode))
        return {{}, makeError("open " + shown + ": é um link simbólico")};
    removeLeftovers(dirFd, name);

    mode_t mode = options.mode;
    uid_t owner = ::geteuid();
    gid_t group = ::getegid();
    bool chown = false;
    if (options.keepModeAndOwner && exists && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        chown = ::geteuid() == 0 && (old.st_uid != owner || old.st_gid != group);
        owner = old.st_uid;
        group = old.st_gid;
    }

    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
        temp = temporaryName(name);
        fd.reset(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST)
            break;
    }
    if (!fd)
        return {{}, makeError("open " + shown + " (temporário " + temp + ")" + ": " + errnoText(errno))};
    auto fail = [&](Error e) -> Result<WriteWay> {
        fd.reset();
        (void)::unlinkat(dirFd, temp.c_str(), 0);
        return {{}, std::move(e)};
    };
    if (int err = writeAll(fd.get(), content))
        return fail(makeError("write " + shown + ": " + errnoText(err)));
    if (chown && ::fchown(fd.get(), owner, group) != 0)
        return fail(makeError("chown " + shown + ": " + errnoText(errno)));
    // After fchown, which may clear the set-id bits.
    if (::fchmod(fd.get(), mode) != 0)
        return fail(makeError("chmod " + shown + ": " + errnoText(errno)));
    if (::fsync(fd.get()) != 0)
        return fail(makeError("sync " + shown + ": " + errnoText(errno)));
    if (::close(fd.release()) != 0)
        return fail(makeError("close " + shown + ": " + errnoText(errno)));
    if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
        int err = errno;
        if (err != EBUSY && err != EXDEV)
            return fail(makeError("rename " + shown + ": " + errnoText(err)));
        auto done = writeInPlace(dirFd, name, shown, content);
        (void)::unlinkat(dirFd, temp.c_str(), 0);
        return done;
    }
    if (Error e = syncDirectory(dirFd, shown))
        return {{}, e};
    return {WriteWay::Renamed, {}};
}

// A child's answer: "r" or "i" for the way.
Result<WriteWay> inChild(const UserIds& ids, const std::function<Result<WriteWay>()>& work) {
    auto r = runAsUser(ids, [&]() -> Result<std::string> {
        auto w = work();
        if (!w.ok())
            return {"", w.error};
        return {w.value == WriteWay::InPlace ? "i" : "r", {}};
    });
    if (!r.ok())
        return {{}, r.error};
    return {r.value == "i" ? WriteWay::InPlace : WriteWay::Renamed, {}};
}

WriteOptions here(const WriteOptions& options) {
    WriteOptions o = options;
    o.asUser.reset();
    return o;
}

} // namespace

bool isReplaceTempOf(std::string_view candidate, std::string_view name) {
    const size_t size = 1 + name.size() + 1 + kTempRandomChars + kTempSuffix.size();
    if (candidate.size() != size || candidate[0] != '.' || candidate.substr(1, name.size()) != name ||
        candidate[1 + name.size()] != '.' || !candidate.ends_with(kTempSuffix))
        return false;
    for (char c : candidate.substr(2 + name.size(), kTempRandomChars))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

Result<WriteWay> replaceFileAt(int dirFd, const std::string& name, std::string_view content,
                               const WriteOptions& options) {
    if (options.asUser)
        return inChild(*options.asUser,
                       [&] { return replaceHere(dirFd, name, name, content, here(options)); });
    return replaceHere(dirFd, name, name, content, options);
}

Result<WriteWay> replaceFile(const std::string& path, std::string_view content, const WriteOptions& options) {
    if (options.asUser)
        return inChild(*options.asUser, [&] { return replaceFile(path, content, here(options)); });
    std::string target = path;
    struct stat st {};
    if (options.keepLink && !options.refuseLinks && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved))
            return {{}, makeError("realpath " + path + ": " + errnoText(errno))};
        target = resolved;
    }
    const std::string dir = dirName(target);
    UniqueFd dirFd;
    if (options.refuseLinks) {
        auto walked = openNoLinks(dir, {.flags = O_PATH | O_DIRECTORY});
        if (!walked.ok())
            return {{}, walked.error};
        dirFd = std::move(walked.value);
    } else {
        dirFd.reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dirFd)
            return {{}, makeError("open " + dir + ": " + errnoText(errno))};
    }
    return replaceHere(dirFd.get(), baseName(target), target, content, options);
}

Error writeFile(const std::string& path, std::string_view content, mode_t mode) {
    return replaceFile(path, content, {.mode = mode}).error;
}

Error appendRegularFileAt(int dirFd, const std::string& name, std::string_view content, mode_t mode) {
    UniqueFd fd(::openat(dirFd, name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!fd) {
        if (errno == ELOOP)
            return makeError("open " + name + ": é um link simbólico");
        return makeError("open " + name + ": " + errnoText(errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return makeError(name + ": não é um arquivo comum");
    if (int err = writeAll(fd.get(), content))
        return makeError("write " + name + ": " + errnoText(err));
    return {};
}
