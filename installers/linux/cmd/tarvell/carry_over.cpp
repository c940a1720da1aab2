/*
 * Walks two directory trees side by side and recreates in the second what only the first holds.
 * The two public functions open both roots and differ in the names they start from: a full listing
 * or the given ones. levarEntrada deals with one name and, for a directory, calls levarPasta,
 * which lists it and comes back through levarEntradas. Entries are reached by name from open
 * directory descriptors, without following links. The first error ends the walk, and what was
 * created until then stays in the new tree.
 */
#include "carry_over.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "tree_switch.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One directory of each tree, open, with the path it is shown by in messages.
struct Pasta {
    UniqueFd fd;
    std::string path;
};

// Reads errno, so it has to follow the failed call before another call can change it.
Error falha(const std::string& op, const std::string& path) {
    return makeError(op + " " + path + ": " + errnoText(errno));
}

// O_DIRECTORY and O_NOFOLLOW make the open fail on a symbolic link, so a directory exchanged for a
// link after its lstat is not entered.
Result<Pasta> abrirPasta(int parent, const std::string& name, const std::string& path) {
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return {{}, falha("open", path)};
    return {Pasta{std::move(fd), path}, {}};
}

// rel must be exactly "lib": a JAR with a matching name directly in lib is left behind, while the
// same name in "lib/plugins" is carried.
bool jarAnterior(const std::string& rel, const std::string& name, const struct stat& st) {
    return rel == "lib" && !S_ISDIR(st.st_mode) && name.starts_with(layout::jarPrefix) &&
           name.ends_with(layout::jarSuffix);
}

// Owner first: a change of owner clears the set-id bits that the mode then restores.
Error mesmoDonoEModo(int dir, const std::string& name, const struct stat& st, const std::string& path) {
    if (::fchownat(dir, name.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        return falha("chown", path);
    // fchmodat with flags 0 follows links, so going on here would change the mode of the link's
    // target.
    if (S_ISLNK(st.st_mode))
        return {};
    // The mask drops the file type and keeps the set-id and sticky bits: 0104755 becomes 04755.
    if (::fchmodat(dir, name.c_str(), st.st_mode & 07777, 0) != 0)
        return falha("chmod", path);
    return {};
}

Error copiarConteudo(const Pasta& from, const Pasta& to, const std::string& name, const struct stat& st) {
    std::string src = joinPath(from.path, name);
    std::string dst = joinPath(to.path, name);
    UniqueFd in(::openat(from.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        return falha("open", src);
    // O_EXCL refuses a name that has appeared meanwhile, and 0600 keeps the content private until
    // the real owner and mode are set.
    UniqueFd out(
        ::openat(to.fd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return falha("open", dst);
    if (CopyFailure f = copyAll(in.get(), out.get())) {
        // falha takes its text from errno, so the error kept by copyAll is put back first.
        errno = f.error;
        return f.writing ? falha("write", dst) : falha("read", src);
    }
    // Closed by hand because close can report a late write error; release keeps the destructor
    // from closing the descriptor again.
    if (::close(out.release()) != 0)
        return falha("close", dst);
    return mesmoDonoEModo(to.fd.get(), name, st, dst);
}

Error levarPasta(const Pasta& from, const Pasta& to, const std::string& rel);

Error levarEntrada(const Pasta& from, const Pasta& to, const std::string& name, const std::string& rel) {
    std::string src = joinPath(from.path, name);
    std::string dst = joinPath(to.path, name);
    // Path from the root of the tree, as jarAnterior needs it: "" and "lib" give "lib", then
    // "plugins" gives "lib/plugins".
    std::string childRel = rel.empty() ? name : rel + "/" + name;
    struct stat st {};
    if (::fstatat(from.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Error{} : falha("lstat", src);
    if (jarAnterior(rel, name, st))
        return {};

    struct stat there {};
    if (::fstatat(to.fd.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        // Only two real directories are merged, and the new tree's directory keeps its own owner
        // and mode.
        if (!S_ISDIR(st.st_mode) || !S_ISDIR(there.st_mode) || raizDeMontagemEm(from.fd.get(), name))
            return {}; // the bundle's entry wins
        auto a = abrirPasta(from.fd.get(), name, src);
        if (!a.ok())
            return a.error;
        auto b = abrirPasta(to.fd.get(), name, dst);
        if (!b.ok())
            return b.error;
        return levarPasta(a.value, b.value, childRel);
    }
    if (errno != ENOENT)
        return falha("lstat", dst);

    const int at = to.fd.get();
    switch (st.st_mode & S_IFMT) {
    case S_IFDIR: {
        // Stays 0700 while it is filled; the source's owner and mode follow after the children.
        if (::mkdirat(at, name.c_str(), 0700) != 0)
            return falha("mkdir", dst);
        if (!raizDeMontagemEm(from.fd.get(), name)) { // a mount point stays an empty directory
            auto a = abrirPasta(from.fd.get(), name, src);
            if (!a.ok())
                return a.error;
            auto b = abrirPasta(at, name, dst);
            if (!b.ok())
                return b.error;
            if (Error e = levarPasta(a.value, b.value, childRel))
                return e;
        }
        return mesmoDonoEModo(at, name, st, dst);
    }
    case S_IFREG:
        // A hard link shares the inode, so owner and mode come with it and need no further call.
        if (::linkat(from.fd.get(), name.c_str(), at, name.c_str(), 0) == 0)
            return {};
        return copiarConteudo(from, to, name, st); // too many links, or a file that may not be linked
    case S_IFLNK: {
        // readlinkat adds no terminator and returns the length, so the buffer is cut to n: for
        // "a/b" it has 4 bytes and ends up with 3.
        std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
        ssize_t n = ::readlinkat(from.fd.get(), name.c_str(), text.data(), text.size());
        if (n < 0)
            return falha("readlink", src);
        text.resize(static_cast<size_t>(n));
        if (::symlinkat(text.c_str(), at, name.c_str()) != 0)
            return falha("symlink " + text, dst);
        return mesmoDonoEModo(at, name, st, dst);
    }
    case S_IFSOCK:
        return {}; // belongs to a running program; it cannot be carried
    default:
        if (::mknodat(at, name.c_str(), st.st_mode, st.st_rdev) != 0)
            return falha("mknod", dst);
        // mknodat applies the umask, so the mode is set once more along with the owner.
        return mesmoDonoEModo(at, name, st, dst);
    }
}

Error levarEntradas(const Pasta& from, const Pasta& to, const std::vector<std::string>& names,
                    const std::string& rel) {
    for (const auto& n : names)
        if (Error e = levarEntrada(from, to, n, rel))
            return e;
    return {};
}

Error levarPasta(const Pasta& from, const Pasta& to, const std::string& rel) {
    auto names = listDirectoryAt(from.fd.get(), from.path);
    if (!names.ok())
        return names.error;
    return levarEntradas(from, to, names.value, rel);
}

} // namespace

Error levarConteudoLocal(const std::string& atual, const std::string& novo) {
    auto from = abrirPasta(AT_FDCWD, atual, atual);
    if (!from.ok())
        return from.error;
    auto to = abrirPasta(AT_FDCWD, novo, novo);
    if (!to.ok())
        return to.error;
    return levarPasta(from.value, to.value, "");
}

Error levarConteudoDasEntradas(const std::string& atual, const std::string& novo,
                               const std::vector<std::string>& nomes) {
    auto from = abrirPasta(AT_FDCWD, atual, atual);
    if (!from.ok())
        return from.error;
    auto to = abrirPasta(AT_FDCWD, novo, novo);
    if (!to.ok())
        return to.error;
    // The empty rel makes each name a top-level one, so a "lib" given here still leaves its
    // earlier JARs behind.
    return levarEntradas(from.value, to.value, nomes, "");
}
