#include "tree_switch.h"

#include "comum/files.h"
#include "tree_sync.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string prefixoDeTroca(const std::string& instalado) {
    return "." + baseName(instalado) + ".troca-";
}

} // namespace

Result<std::string> criarDiretorioDeTroca(const std::string& instalado) {
    return criarDiretorioDeTrocaEm(dirName(instalado), instalado);
}

Result<std::string> criarDiretorioDeTrocaEm(const std::string& onde, const std::string& instalado) {
    std::string tmpl = joinPath(onde, prefixoDeTroca(instalado) + "XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr)
        return {"", makeError("mkdir " + tmpl + ": " + errnoText(errno))};
    return {tmpl, {}};
}

std::string caminhoDaAnterior(const std::string& instalado) {
    return joinPath(dirName(instalado), "." + baseName(instalado) + ".anterior");
}

Error retomarTrocaInterrompida(const std::string& instalado) {
    const std::string parent = dirName(instalado);
    const std::string parked = caminhoDaAnterior(instalado);
    if (pathExistsNoFollow(parked)) {
        if (pathExistsNoFollow(instalado)) {
            // The switch was done: the new tree was synced before it went in, so this is the earlier one.
            if (Error e = removeTree(parked))
                return e;
        } else {
            if (::rename(parked.c_str(), instalado.c_str()) != 0)
                return makeError("rename " + parked + " " + instalado + ": " + errnoText(errno));
            if (Error e = sincronizarDiretorio(parent))
                return e;
        }
    }
    removerSobrasDeTroca(parent, instalado);
    return {};
}

void removerSobrasDeTroca(const std::string& onde, const std::string& instalado) {
    auto names = listDirectory(onde);
    if (!names.ok())
        return;
    for (const auto& n : names.value)
        if (n.starts_with(prefixoDeTroca(instalado)))
            (void)removeTree(joinPath(onde, n));
}

TrocaForcada trocaForcada() {
#ifdef QK_TEST_SEAMS
    const char* v = std::getenv("QK_TROCA");
    std::string_view mode = v ? v : "";
    if (mode == "sem-exchange")
        return TrocaForcada::SemExchange;
    if (mode == "sem-exchange-interrompida")
        return TrocaForcada::SemExchangeInterrompida;
    if (mode == "entradas-interrompida")
        return TrocaForcada::EntradasInterrompida;
#endif
    return TrocaForcada::Nenhuma;
}

Result<std::string> trocarArvores(const std::string& novo, const std::string& instalado) {
    const std::string parent = dirName(instalado);
    if (!pathExistsNoFollow(instalado)) {
        if (::rename(novo.c_str(), instalado.c_str()) != 0)
            return {"", makeError("rename " + novo + " " + instalado + ": " + errnoText(errno))};
        if (Error e = sincronizarDiretorio(parent)) {
            (void)::rename(instalado.c_str(), novo.c_str());
            return {"", e};
        }
        return {"", {}};
    }
    const TrocaForcada forced = trocaForcada();
    int err = EINVAL;
    if (forced != TrocaForcada::SemExchange && forced != TrocaForcada::SemExchangeInterrompida) {
        if (::renameat2(AT_FDCWD, novo.c_str(), AT_FDCWD, instalado.c_str(), RENAME_EXCHANGE) == 0) {
            // Until the directory is synced, a power loss may bring back the earlier tree: still whole.
            // A switch that cannot be made durable is undone.
            if (Error e = sincronizarDiretorio(parent)) {
                (void)::renameat2(AT_FDCWD, novo.c_str(), AT_FDCWD, instalado.c_str(), RENAME_EXCHANGE);
                return {"", e};
            }
            return {novo, {}};
        }
        err = errno;
    }
    if (err != EINVAL && err != ENOSYS)
        return {"", makeError("rename " + novo + " " + instalado + ": " + errnoText(err))};

    // A file system without the exchange: the installed tree parked under a name that the next run
    // recognises, the new one in its place, and back if that fails. A run killed between the two renames
    // leaves nothing installed; the next one puts the parked tree back (retomarTrocaInterrompida).
    const std::string parked = caminhoDaAnterior(instalado);
    if (::rename(instalado.c_str(), parked.c_str()) != 0)
        return {"", makeError("rename " + instalado + " " + parked + ": " + errnoText(errno))};
    if (Error e = sincronizarDiretorio(parent)) {
        (void)::rename(parked.c_str(), instalado.c_str());
        return {"", e};
    }
    if (forced == TrocaForcada::SemExchangeInterrompida)
        ::raise(SIGKILL);
    if (::rename(novo.c_str(), instalado.c_str()) != 0) {
        err = errno;
        (void)::rename(parked.c_str(), instalado.c_str());
        return {"", makeError("rename " + novo + " " + instalado + ": " + errnoText(err))};
    }
    // The parked tree is removed only once the new one's name is on disk.
    if (Error e = sincronizarDiretorio(parent)) {
        if (::rename(instalado.c_str(), novo.c_str()) == 0)
            (void)::rename(parked.c_str(), instalado.c_str());
        return {"", e};
    }
    return {parked, {}};
}

bool raizDeMontagemEm(int dir, const std::string& name) {
    struct statx here {};
    if (::statx(dir, name.c_str(), AT_SYMLINK_NOFOLLOW, 0, &here) != 0)
        return false;
    if (here.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (here.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // Kernels before 5.8 do not tell: another device than the directory's own shows most mounts.
    struct stat st {
    }, parent{};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || ::fstatat(dir, ".", &parent, 0) != 0)
        return false;
    return st.st_dev != parent.st_dev;
}

bool raizDeMontagem(const std::string& path) {
    UniqueFd parent(::open(dirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent && raizDeMontagemEm(parent.get(), baseName(path));
}

Result<UniqueFd> travarDiretorio(const std::string& dir, void (*aoEsperar)()) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return {UniqueFd(), makeError("open " + dir + ": " + errnoText(errno))};
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
        return {std::move(fd), {}};
    if (errno != EWOULDBLOCK)
        return {UniqueFd(), makeError("flock " + dir + ": " + errnoText(errno))};
    if (aoEsperar)
        aoEsperar();
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return {UniqueFd(), makeError("flock " + dir + ": " + errnoText(errno))};
    }
    return {std::move(fd), {}};
}
