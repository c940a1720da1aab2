/*
 * Flushes a whole tree, or just one directory's entries, to disk. sincronizarArvore takes its mode
 * from the caller and, when syncing per file, walks the tree through descriptors, opening each
 * entry relative to its parent. sincronizarDiretorio takes no mode and asks sincroniaEscolhida
 * itself. Errors name the failed call and the path.
 */
#include "tree_sync.h"

#include "comum/fd.h"
#include "comum/files.h"
#include "tree_switch.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Error syncFd(int fd, const std::string& path) {
    if (::fsync(fd) != 0)
        return makeError("fsync " + path + ": " + errnoText(errno));
    return {};
}

// Files first, then the directory that names them; the first error is kept, the rest still synced.
Error syncDirectoryTree(int dir, const std::string& path) {
    auto names = listDirectoryAt(dir, path);
    if (!names.ok())
        return names.error;
    Error first;
    for (const auto& n : names.value) {
        std::string p = joinPath(path, n);
        struct stat st {};
        if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!first)
                first = makeError("stat " + p + ": " + errnoText(errno));
            continue;
        }
        Error e;
        // Entries that are neither directories nor regular files are not opened: opening a FIFO
        // for reading would block until a writer came.
        if (S_ISDIR(st.st_mode)) {
            if (raizDeMontagemEm(dir, n))
                continue; // not the installation's
            // O_NOFOLLOW makes the open fail if the entry was replaced by a link after the
            // fstatat. Each level of the recursion keeps its directory open, so a deep tree needs
            // as many descriptors.
            UniqueFd sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            e = sub ? syncDirectoryTree(sub.get(), p) : makeError("open " + p + ": " + errnoText(errno));
        } else if (S_ISREG(st.st_mode)) {
            UniqueFd f(::openat(dir, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            e = f ? syncFd(f.get(), p) : makeError("open " + p + ": " + errnoText(errno));
        }
        // A link is an entry of its directory: synced with it.
        if (e && !first)
            first = e;
    }
    if (Error e = syncFd(dir, path); e && !first)
        first = e;
    return first;
}

} // namespace

Sincronia sincroniaEscolhida() {
#ifdef QK_TEST_SEAMS
    // Initialised once, so QK_SINCRONIA is read at the first call and later changes to it have no
    // effect. An unset or unknown value gives PorArquivo.
    static const Sincronia chosen = [] {
        const char* v = std::getenv("QK_SINCRONIA");
        std::string_view mode = v ? v : "";
        if (mode == "syncfs")
            return Sincronia::PorSistemaDeArquivos;
        if (mode == "nenhuma")
            return Sincronia::Nenhuma;
        return Sincronia::PorArquivo;
    }();
    return chosen;
#else
    return Sincronia::PorArquivo;
#endif
}

Error sincronizarArvore(const std::string& path, Sincronia modo) {
    if (modo == Sincronia::Nenhuma)
        return {};
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return makeError("open " + path + ": " + errnoText(errno));
    if (modo == Sincronia::PorSistemaDeArquivos) {
        // This flushes everything on the file system that holds `path`, including files outside
        // the tree.
        if (::syncfs(dir.get()) != 0)
            return makeError("syncfs " + path + ": " + errnoText(errno));
        return {};
    }
    return syncDirectoryTree(dir.get(), path);
}

Error sincronizarDiretorio(const std::string& path) {
    // Only Nenhuma skips the sync: in the syncfs mode the directory still gets its own fsync.
    if (sincroniaEscolhida() == Sincronia::Nenhuma)
        return {};
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return makeError("open " + path + ": " + errnoText(errno));
    return syncFd(dir.get(), path);
}
