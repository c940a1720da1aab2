#include "update/private_dir.h"

#include "comum/files.h"
#include "comum/layout.h"
#include "comum/text.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kNameAttempts = 100;
constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string randomName() {
    std::array<unsigned char, 6> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
    }
    std::string name(layout::verifiedCopyPrefix);
    for (unsigned char b : bytes)
        name += kNameLetters[b % kNameLetters.size()];
    return name;
}

// Whether nobody but the running user could have changed the directory open at `fd`.
Error checkParent(int fd, const std::string& parent) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return makeError(formatText("fstat %s: %s", parent.c_str(), errnoText(errno).c_str()));
    if (st.st_uid != ::geteuid())
        return makeError(formatText("o diretório %s pertence ao uid %u, não ao %u", parent.c_str(),
                                    static_cast<unsigned>(st.st_uid), static_cast<unsigned>(::geteuid())));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return makeError(formatText("o diretório %s pode ser alterado por outros (modo %04o)", parent.c_str(),
                                    static_cast<unsigned>(st.st_mode & 07777)));
    return {};
}

// A directory of an earlier run, left when it was killed: ours, a real directory, and not locked by a
// run still going. Links and other files of the name are not ours to touch.
void removeStale(int parentFd, const std::string& parent) {
    auto names = listDirectoryAt(parentFd, parent);
    if (!names.ok())
        return;
    for (const std::string& name : names.value) {
        if (!name.starts_with(layout::verifiedCopyPrefix))
            continue;
        UniqueFd dir(::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        const std::string path = joinPath(parent, name);
        if (Error e = removeTree(path))
            std::printf("aviso: cópia de uma execução interrompida não removida: %s\n", e.message.c_str());
        else
            std::printf("removida a cópia de uma execução interrompida: %s\n", path.c_str());
    }
}

} // namespace

PrivateDir::~PrivateDir() {
    fd_.reset();
    if (!path_.empty())
        (void)removeTree(path_);
}

Error PrivateDir::make(const std::string& parent) {
    // A fixed path of the installation, not the user's: links on the way are followed (some systems link
    // /opt elsewhere); what counts is who can change the directory reached.
    UniqueFd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd)
        return makeError(
            formatText("não foi possível abrir %s: %s", parent.c_str(), errnoText(errno).c_str()));
    if (Error e = checkParent(parentFd.get(), parent))
        return e;
    // Clean-up and creation under the parent's lock: a new directory is locked before any other run's
    // clean-up can see it.
    if (::flock(parentFd.get(), LOCK_EX) != 0)
        return makeError(formatText("flock %s: %s", parent.c_str(), errnoText(errno).c_str()));
    removeStale(parentFd.get(), parent);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = randomName();
        if (::mkdirat(parentFd.get(), name.c_str(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return makeError(formatText("não foi possível criar o diretório privado em %s: %s",
                                        parent.c_str(), errnoText(errno).c_str()));
        }
        path_ = joinPath(parent, name);
        fd_.reset(::openat(parentFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd_ || ::flock(fd_.get(), LOCK_EX) != 0)
            return makeError(formatText("open %s: %s", path_.c_str(), errnoText(errno).c_str()));
        return {};
    }
    return makeError(
        formatText("não foi possível criar o diretório privado em %s: nomes esgotados", parent.c_str()));
}
