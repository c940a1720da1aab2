#include "staged_install.h"
#include "uninstaller_entry.h"

#include "bundle.h"
#include "bundle_data.h"
#include "carry_over.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/temp_path.h"
#include "console.h"
#include "entry_switch.h"
#include "free_space.h"
#include "runtime_permissions.h"
#include "tree_switch.h"
#include "tree_sync.h"

#include <cerrno>
#include <cstdlib>
#include <future>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

void avisarEspera() {
    printErr("  Aviso: outra instalação está em andamento; aguardando que termine...\n");
}

// What makes an unpacked tree the program: the runtime's modes and the launcher's. `shownAs` is the
// path that the tree will have.
// A launcher that cannot be made executable is no installation: nobody could start it.
Error prepararArvore(const std::string& dir, const std::string& shownAs) {
    std::string jre = joinPath(dir, "jre_amd64");
    if (isDirectory(jre)) {
        debugLine("ajustando permissões da JRE em " + joinPath(shownAs, "jre_amd64"));
        ajustarPermissoesJre(jre);
    }
    const std::string launcher = joinPath(dir, layout::launcherName);
    if (::chmod(launcher.c_str(), 0755) != 0 && errno != ENOENT)
        return makeError("chmod " + launcher + ": " + errnoText(errno));
    if (Error e = gravarScriptDesinstalador(dir, shownAs))
        printErr("  Aviso: script do desinstalador não criado: " + e.message + "\n");
    return {};
}

// The check starts the new runtime while the tree's files go to the disk: the two waits overlap. Both
// must pass; the check's error, which names the cause, comes first.
Error verificarESincronizar(const std::string& dir, const VerificacaoArvore& verificar) {
    std::future<Error> check;
    try {
        check = std::async(std::launch::async, verificar, dir);
    } catch (const std::system_error&) {
        if (Error e = verificar(dir)) // no thread to be had: one after the other
            return e;
        return sincronizarArvore(dir, sincroniaEscolhida());
    }
    Error synced = sincronizarArvore(dir, sincroniaEscolhida());
    if (Error e = check.get())
        return e;
    return synced;
}

// A target that is a mount of its own cannot be renamed: the new tree is built in a hidden directory
// inside it, under the same lock, space check, check and sync as anywhere else, and its entries are
// exchanged one by one with a record that the next run finishes or undoes (trocarEntradas).
Error instalarNoLugar(std::span<const unsigned char> bytes, const std::string& target, InputPages pages,
                      const VerificacaoArvore& verificar) {
    debugLine(target + " é um ponto de montagem: a nova instalação é montada dentro dele");
    auto lock = travarDiretorio(target, avisarEspera);
    if (!lock.ok())
        return lock.error;
    if (Error e = retomarTrocaDeEntradas(target))
        return e;
    if (auto needed = tamanhoDescompactado(bytes))
        if (Error e = verificarEspacoLivre(target, *needed))
            return e;

    auto made = criarDiretorioDeTrocaEm(target, target);
    if (!made.ok())
        return made.error;
    // The new tree while it is built, and the entries it replaced once switched: removed either way.
    TempPath novo(made.value, removeTree);
    debugLine("nova instalação montada em " + novo.path());
    if (Error e = extrairBundleDe(bytes, novo.path(), pages))
        return e;
    auto names = listDirectory(novo.path());
    if (!names.ok())
        return names.error;
    if (Error e = levarConteudoDasEntradas(target, novo.path(), names.value))
        return e;
    if (Error e = prepararArvore(novo.path(), target))
        return e;
    if (Error e = verificarESincronizar(novo.path(), verificar))
        return e;
    Error e = trocarEntradas(target, novo.path());
    // A switch that could not be undone here is the next run's: it needs both sides as they are.
    if (e && pathExistsNoFollow(caminhoDoRegistro(target)))
        (void)novo.keep();
    return e;
}

// The directory that the target names: an administrator may have made it a link to another disk, where
// the new tree then is built.
std::string diretorioReal(const std::string& target) {
    char* real = ::realpath(target.c_str(), nullptr);
    if (!real)
        return target;
    std::string out = real;
    std::free(real);
    return out;
}

} // namespace

Result<RemocaoDaAnterior> instalarArvoreDe(std::span<const unsigned char> bytes, const std::string& target,
                                           InputPages pages, const VerificacaoArvore& verificar) {
    const std::string instalado = diretorioReal(target);
    const bool existeAntes = pathExistsNoFollow(instalado);
    if (existeAntes && raizDeMontagem(instalado))
        return {{}, instalarNoLugar(bytes, target, pages, verificar)};

    auto lock = travarDiretorio(dirName(instalado), avisarEspera);
    if (!lock.ok())
        return {{}, lock.error};
    // A run killed during its switch may have left the earlier tree parked: it is put back first.
    if (Error e = retomarTrocaInterrompida(instalado))
        return {{}, e};
    const bool existe = pathExistsNoFollow(instalado);
    if (auto needed = tamanhoDescompactado(bytes))
        if (Error e = verificarEspacoLivre(dirName(instalado), *needed))
            return {{}, e};

    auto made = criarDiretorioDeTroca(instalado);
    if (!made.ok())
        return {{}, made.error};
    // The new tree while it is built: removed on every way out but the switch.
    TempPath novo(made.value, removeTree);
    debugLine("nova instalação montada em " + novo.path());
    if (Error e = extrairBundleDe(bytes, novo.path(), pages))
        return {{}, e};
    if (existe)
        if (Error e = levarConteudoLocal(instalado, novo.path()))
            return {{}, e};
    // Built 0700, so that nobody starts a half-made program; the installed tree is 0755.
    if (::chmod(novo.path().c_str(), 0755) != 0)
        return {{}, makeError("chmod " + novo.path() + ": " + errnoText(errno))};
    if (Error e = prepararArvore(novo.path(), target))
        return {{}, e};
    if (Error e = verificarESincronizar(novo.path(), verificar))
        return {{}, e};

    auto anterior = trocarArvores(novo.path(), instalado);
    if (!anterior.ok())
        return {{}, anterior.error};
    (void)novo.keep();
    if (anterior.value.empty())
        return {};
    return {RemocaoDaAnterior(anterior.value), {}};
}

RemocaoDaAnterior::RemocaoDaAnterior(std::string path) : path_(std::move(path)) {
    try {
        feita_ = std::async(std::launch::async, removeTree, path_);
    } catch (const std::system_error&) {
        std::promise<Error> agora; // no thread to be had: removed here and now
        agora.set_value(removeTree(path_));
        feita_ = agora.get_future();
    }
}

RemocaoDaAnterior::~RemocaoDaAnterior() {
    if (feita_.valid())
        (void)aguardar();
}

Error RemocaoDaAnterior::aguardar() {
    if (!feita_.valid())
        return {};
    if (Error e = feita_.get())
        return makeError("instalação anterior não removida por inteiro (" + path_ + "): " + e.message);
    return {};
}

Result<RemocaoDaAnterior> instalarArvore(const std::string& target) {
    return instalarArvoreDe(bundleBytes(), target, InputPages::Release);
}
