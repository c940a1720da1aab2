#include "update/trusted_keys.h"

#include "comum/fd.h"
#include "comum/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kKeysFileLimit = 64 << 10;

// Owned by root and writable by no one else.
bool rootOnly(int fd, mode_t type) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string adminKeys() {
    const std::string path(adminUpdateKeysFile);
    UniqueFd dir(::open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir || !rootOnly(dir.get(), S_IFDIR))
        return "";
    UniqueFd file(
        ::openat(dir.get(), baseName(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file || !rootOnly(file.get(), S_IFREG))
        return "";
    std::string text(kKeysFileLimit + 1, '\0');
    ssize_t got = ::pread(file.get(), text.data(), text.size(), 0);
    if (got < 0 || static_cast<size_t>(got) > kKeysFileLimit)
        return "";
    text.resize(static_cast<size_t>(got));
    std::string keys;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.starts_with("untrusted comment:"))
            keys += " " + line;
    }
    return keys;
}

} // namespace

std::string trustedUpdateKeys(std::string_view builtIn) {
    return std::string(builtIn) + adminKeys();
}
