#include "install.h"

#include "autostart.h"
#include "bundle.h"
#include "caches.h"
#include "comum/download_server.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/text.h"
#include "console.h"
#include "desktop_entries.h"
#include "hosts.h"
#include "icon_copy.h"
#include "installer_options.h"
#include "kept_installer.h"
#include "legacy.h"
#include "real_user.h"
#include "staged_install.h"
#include "telemetry.h"
#include "tree_sync.h"
#include "uninstaller_entry.h"
#include "user_files.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string kRule(42, '=');

// Where the target goes: its parents are made, and whatever is at its path must be a directory (or a
// link to one), which makeDirs reports otherwise. The tree itself comes with the switch.
Error criarDestino(const std::string& target) {
    if (pathExistsNoFollow(target))
        return makeDirs(target, 0755);
    return makeDirs(dirName(target), 0755);
}

// The launcher link is replaced by a new link renamed over it, so that it always names a program: never
// removed first.
void criarLinkLancador(const std::string& target) {
    std::string linkTarget = joinPath(target, layout::launcherName);
    std::string link(layout::launcherLink);
    std::string novo = joinPath(dirName(link), "." + baseName(link) + ".novo");
    (void)makeDirs(std::string(layout::toolDir), 0755);
    (void)removePath(novo); // left by a run killed here
    Error e;
    if (::symlink(linkTarget.c_str(), novo.c_str()) != 0)
        e = makeError("symlink " + linkTarget + " " + novo + ": " + errnoText(errno));
    else if (::rename(novo.c_str(), link.c_str()) != 0)
        e = makeError("rename " + novo + " " + link + ": " + errnoText(errno));
    else
        e = sincronizarDiretorio(dirName(link));
    if (e) {
        (void)removePath(novo);
        printErr("  Aviso: não foi possível criar symlink: " + e.message + "\n");
        return;
    }
    debugLine("symlink: " + link + " → " + linkTarget);
}

} // namespace

void doInstall(bool viaInstallFlag) {
    // Everything installed here is for every user of the machine: a restrictive mask of root's (027, 077)
    // would leave the program, its runtime and the menu entries unreadable to them.
    ::umask(022);
    const std::string version = compiledVersion();
    const RealUser user = detectarUsuarioReal();
    const std::string target(layout::targetDir);

    if (!user.name.empty())
        printOut(formatText("Usuário detectado   : %s (%s)\n", user.name.c_str(), user.home.c_str()));
    printOut(formatText("Diretório de destino: %s\n\n", target.c_str()));

    enviarTelemetria("instalacao_iniciada", "");

    printOut("Extraindo arquivos...\n");
    if (Error e = criarDestino(target)) {
        aguardarTelemetria(enviarTelemetria("instalacao_falhou", e.message));
        fatalf("falha ao criar diretório de destino: %s", e.message.c_str());
    }

    // This very file (or the checked copy that relvane runs) is the base of the next update's delta: copied
    // while the tree is unpacked, named only once the tree is installed.
    auto guardado = std::make_unique<InstaladorGuardado>(
        "/proc/self/exe", std::string(layout::keptInstallerDir), installerFileName(version));
    auto instalada = instalarArvore(target);
    if (!instalada.ok()) {
        guardado.reset();
        const Error& e = instalada.error;
        aguardarTelemetria(enviarTelemetria("instalacao_falhou", e.message));
        fatalf("falha na extração: %s", e.message.c_str());
    }
    // The earlier tree goes while the rest is set up; it is gone before the result is told.
    RemocaoDaAnterior& anterior = instalada.value;
    if (Error e = guardado->guardar())
        printErr("  Aviso: o instalador não foi guardado para atualizações menores: " + e.message + "\n");
    guardado.reset();

    criarLinkLancador(target);

    printOut("Configurando /etc/hosts...\n");
    configurarHosts();

    printOut("Criando atalhos...\n");
    const std::string& iconSource = installerOptions().iconSource;
    if (!iconSource.empty()) {
        debugLine("instalando ícone customizado: " + iconSource);
        copiarIcone(iconSource, joinPath(target, "kovant-signer.png"));
    }
    criarDesktopSistema();
    if (!user.home.empty())
        criarDesktopUsuario(user);
    criarAtalhoDesinstalador(installerOptions().uninstallerIconSource);
    if (!viaInstallFlag)
        configurarAutostart(user);

    printOut("Atualizando caches...\n");
    atualizarCaches(user.name);
    if (!user.name.empty() && !user.home.empty())
        entregarAtalhosAoUsuario(user);
    if (!installerOptions().source.empty())
        removerLegado(installerOptions().source, user.name, user.home);

    enviarTelemetria("instalacao_concluida", "");
    // The only allowance for the last event to leave before the process ends.
    std::this_thread::sleep_for(pausaTelemetria);
    if (Error e = anterior.aguardar())
        debugLine(e.message);

    printOut("\n" + kRule + "\n");
    printOut(formatText("  ✓  Quilmar Kovant %s instalado!\n", version.c_str()));
    printOut(kRule + "\n\n");
    printOut("Acesse pelo menu de aplicações ou pela área de trabalho.\n");
    printOut(supportLine());
}
