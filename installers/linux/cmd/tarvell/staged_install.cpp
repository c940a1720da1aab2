#include "staged_install.h"

#include "bundle.h"
#include "bundle_data.h"
#include "carry_over.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/temp_path.h"
#include "console.h"
#include "free_space.h"
#include "runtime_permissions.h"
#include "tree_switch.h"
#include "tree_sync.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void avisarEspera() {
    printErr("  Aviso: outra instalação está em andamento; aguardando que termine...\n");
}

// What makes an unpacked tree the program: the runtime's modes and the launcher's. `shownAs` is the
// path that the tree will have.
void prepararArvore(const std::string& dir, const std::string& shownAs) {
    std::string jre = joinPath(dir, "jre_amd64");
    if (isDirectory(jre)) {
        debugLine("ajustando permissões da JRE em " + joinPath(shownAs, "jre_amd64"));
        ajustarPermissoesJre(jre);
    }
    ::chmod(joinPath(dir, layout::launcherName).c_str(), 0755);
}

// The earlier versions' JARs, which the new one replaces.
void removerJarsAntigos(const std::string& libDir) {
    auto names = listDirectory(libDir);
    if (!names.ok())
        return;
    for (const auto& n : names.value) {
        std::string p = joinPath(libDir, n);
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        if (n.starts_with(layout::jarPrefix) && n.ends_with(layout::jarSuffix))
            ::unlink(p.c_str());
    }
}

// A target that is a mount of its own cannot be switched: it is written in place, as it always was, but
// under the same lock and space check, and synced before the installer says it is done.
Error instalarNoLugar(std::span<const unsigned char> bytes, const std::string& target, InputPages pages,
                      const VerificacaoArvore& verificar) {
    debugLine(target + " é um ponto de montagem: extraindo no próprio diretório");
    auto lock = travarDiretorio(target, avisarEspera);
    if (!lock.ok())
        return lock.error;
    if (auto needed = tamanhoDescompactado(bytes))
        if (Error e = verificarEspacoLivre(target, *needed))
            return e;
    removerJarsAntigos(joinPath(target, "lib"));
    if (Error e = extrairBundleDe(bytes, target, pages))
        return e;
    prepararArvore(target, target);
    if (Error e = verificar(target))
        return e;
    return sincronizarArvore(target, sincroniaEscolhida());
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

Error instalarArvoreDe(std::span<const unsigned char> bytes, const std::string& target, InputPages pages,
                       const VerificacaoArvore& verificar) {
    const std::string instalado = diretorioReal(target);
    const bool existeAntes = pathExistsNoFollow(instalado);
    if (existeAntes && raizDeMontagem(instalado))
        return instalarNoLugar(bytes, target, pages, verificar);

    auto lock = travarDiretorio(dirName(instalado), avisarEspera);
    if (!lock.ok())
        return lock.error;
    // A run killed during its switch may have left the earlier tree parked: it is put back first.
    if (Error e = retomarTrocaInterrompida(instalado))
        return e;
    const bool existe = pathExistsNoFollow(instalado);
    if (auto needed = tamanhoDescompactado(bytes))
        if (Error e = verificarEspacoLivre(dirName(instalado), *needed))
            return e;

    auto made = criarDiretorioDeTroca(instalado);
    if (!made.ok())
        return made.error;
    // The new tree while it is built: removed on every way out but the switch.
    TempPath novo(made.value, removerArvore);
    debugLine("nova instalação montada em " + novo.path());
    if (Error e = extrairBundleDe(bytes, novo.path(), pages))
        return e;
    if (existe)
        if (Error e = levarConteudoLocal(instalado, novo.path()))
            return e;
    // Built 0700, so that nobody starts a half-made program; the installed tree is 0755.
    ::chmod(novo.path().c_str(), 0755);
    prepararArvore(novo.path(), target);
    if (Error e = verificar(novo.path()))
        return e;
    if (Error e = sincronizarArvore(novo.path(), sincroniaEscolhida()))
        return e;

    auto anterior = trocarArvores(novo.path(), instalado);
    if (!anterior.ok())
        return anterior.error;
    (void)novo.keep();
    if (!anterior.value.empty())
        if (Error e = removerArvore(anterior.value))
            debugLine("instalação anterior não removida por inteiro: " + e.message);
    return {};
}

Error instalarArvore(const std::string& target) {
    return instalarArvoreDe(bundleBytes(), target, InputPages::Release);
}
