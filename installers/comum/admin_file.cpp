/*
 * Reads a small file only after judging who could have changed it. The directory is opened and
 * judged first, the file is then opened relative to that same descriptor, judged in turn, and read
 * up to the limit. The checks use fstat on the open descriptors, so a rename in between cannot
 * swap in an object that was not checked.
 */
#include "comum/admin_file.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Whether a file or directory could have been changed by someone other than `owner`.
std::string trustProblem(const struct stat& st, uid_t owner) {
    if (st.st_uid != owner)
        return "pertence ao uid " + std::to_string(st.st_uid) + ", não ao " + std::to_string(owner);
    // The sticky bit earns no exception: 0644 leaves no bit here and passes, 0664 leaves 0020 and
    // is refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return formatText("pode ser alterado por outros (modo %04o)",
                          static_cast<unsigned>(st.st_mode & 07777));
    return "";
}

AdminFile refused(std::string why) {
    return AdminFile{.problem = std::move(why)};
}

} // namespace

AdminFile readAdminFile(const std::string& dir, const std::string& name, uid_t owner, std::size_t limit) {
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dirFd)
        return errno == ENOENT ? AdminFile{} : refused("diretório " + dir + ": " + errnoText(errno));
    struct stat st {};
    if (::fstat(dirFd.get(), &st) != 0)
        return refused("diretório " + dir + ": " + errnoText(errno));
    if (std::string why = trustProblem(st, owner); !why.empty())
        return refused("diretório " + dir + " " + why);
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the type can only be
    // checked afterwards.
    UniqueFd fd(::openat(dirFd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return {};
        return refused(errno == ELOOP ? "é um link simbólico" : errnoText(errno));
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return refused("não é um arquivo comum");
    if (std::string why = trustProblem(st, owner); !why.empty())
        return refused(why);
    ReadAll content = readAll(fd.get(), limit);
    if (content.error != 0 || content.overLimit)
        return refused(content.overLimit ? "maior que o limite" : errnoText(content.error));
    return AdminFile{.found = true, .text = std::move(content.data)};
}
