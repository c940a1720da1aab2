#include "runtime_permissions.h"

#include "comum/fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Deeper than any runtime image: a tree beyond it is left as it is rather than exhausting descriptors.
constexpr int kMaxDepth = 64;

mode_t modoNaJre(bool inBin, const std::string& name, mode_t current) {
    if (inBin || name.ends_with(".so"))
        return 0755;
    // The runtime starts its child processes through lib/jspawnhelper: a program that the bundle made
    // executable stays so.
    return 0644 | (current & 0111);
}

// Owns a directory stream (and with it the descriptor it was opened on).
struct DirStream {
    DIR* dir = nullptr;
    explicit DirStream(DIR* d) : dir(d) {}
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    ~DirStream() {
        if (dir)
            ::closedir(dir);
    }
};

void ajustarDiretorio(UniqueFd dirFd, bool inBin, int depth) {
    ::fchmod(dirFd.get(), 0755);
    if (depth >= kMaxDepth)
        return;
    DirStream stream(::fdopendir(dirFd.get()));
    if (!stream.dir)
        return;
    const int fd = dirFd.release(); // the stream owns it now
    while (dirent* e = ::readdir(stream.dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // O_NOFOLLOW: a link fails to open and is skipped; O_NONBLOCK: a FIFO does not hold the walk.
        UniqueFd child(::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!child || ::fstat(child.get(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ajustarDiretorio(std::move(child), name == "bin", depth + 1);
        else if (S_ISREG(st.st_mode))
            ::fchmod(child.get(), modoNaJre(inBin, name, st.st_mode));
    }
}

} // namespace

void ajustarPermissoesJre(const std::string& jreDir) {
    UniqueFd root(::open(jreDir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (root)
        ajustarDiretorio(std::move(root), false, 0);
}
