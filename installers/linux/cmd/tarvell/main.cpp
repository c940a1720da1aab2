// tarvell: the self-extracting installer of Quilmar Kovant.
#include "answers.h"
#include "bundle_data.h"
#include "comum/exit_codes.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/text.h"
#include "console.h"
#include "elevation.h"
#include "handover.h"
#include "install.h"
#include "installed_version.h"
#include "installer_options.h"
#include "installer_seal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

const std::string kRule(42, '=');

// One line from standard input, up to its end. Read a byte at a time, so that nothing after the line is
// taken from a pipe: the run elevated through sudo reads its own answer from the same input.
std::string lerLinha() {
    constexpr size_t maxLine = 4096;
    std::string line;
    char c = 0;
    while (line.size() < maxLine) {
        ssize_t n = readSome(STDIN_FILENO, &c, 1);
        if (n < 0)
            return ""; // a read error leaves the answer empty
        if (n == 0 || c == '\n')
            break;
        line += c;
    }
    return line;
}

} // namespace

int main(int argc, char** argv) {
    // The reader of the output (relvane's window, a terminal, a pipe) may go away during the installation:
    // the writes then fail and are ignored, and the installation goes on to its end. Programs started
    // from here get the default action back (see runProcess).
    ::signal(SIGPIPE, SIG_IGN);
    std::string argv0 = argc > 0 ? argv[0] : "tarvell";
    ParsedOptions parsed = parseOptionsOrExit(installerOptionSet(baseName(argv0)), argc, argv);
    InstallerOptions opts = installerOptionsFrom(parsed, std::vector<std::string>(argv + 1, argv + argc));
    opts.argv0 = argv0;
    setInstallerOptions(std::move(opts));

    const std::string version = compiledVersion();
    printOut(kRule + "\n" + formatText("  Instalador do Quilmar Kovant %s\n", version.c_str()) + kRule +
             "\n\n");

    // The whole file is checked before anything changes: a damaged one never installs.
    if (Error e = verificarArquivoInstalador(); e || (e = verificarSeloDoInstalador(version))) {
        debugLine("arquivo do instalador: " + e.message);
        fatalf("arquivo do instalador incompleto ou corrompido");
    }
    if (bundleBytes().size() < minimumBundleSize)
        fatalf("bundle de instalação vazio ou inválido.\nEste binário é um placeholder de desenvolvimento — "
               "use a "
               "versão de produção.");
    if (Error e = verificarVersaoDoBundle(version)) {
        debugLine("arquivo do instalador: " + e.message);
        fatalf("arquivo do instalador incompleto ou corrompido");
    }

    if (installerOptions().install) {
        if (::getuid() != 0)
            reExecComSudo();
        doInstall(true);
        encerrar(0);
    }

    if (temDisplay()) {
        int code = launchInstallGUI();
        if (code == exitStatus(ExitCode::Success))
            return exitStatus(ExitCode::Success);
        if (code == exitStatus(ExitCode::Cancelled)) {
            printOut("Instalação cancelada pelo usuário.\n");
            return exitStatus(ExitCode::Cancelled);
        }
        if (code != -1) {
            printErr(formatText("Instalação encerrada (código %d).\n", code));
            return code;
        }
        debugLine("relvane não disponível no bundle, usando instalação CLI");
    }

    std::string installed = getInstalledVersion();
    if (!installed.empty()) {
        if (installed == version) {
            printOut(formatText("A versão %s já está instalada.\n", version.c_str()));
            printOut("Deseja reinstalar? [S/n]: ");
            if (recusaReinstalacao(lerLinha()))
                return 0;
        } else {
            printOut(formatText("Atualizando versão %s para %s...\n", installed.c_str(), version.c_str()));
        }
    }

    if (::getuid() != 0) {
        printOut("Privilégios de root são necessários. Solicitando elevação...\n");
        reExecComSudo();
    }
    doInstall(false);
    encerrar(0);
}
