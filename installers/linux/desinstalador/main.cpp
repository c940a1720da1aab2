// quilmar-uninstaller: the window on a graphical desktop, the numbered dialogue on a terminal.
#include "cli.h"
#include "cli_mode.h"
#include "detection.h"
#include "installed_tree.h"
#include "uninstall_log.h"
#include "window.h"

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>
#include <string>
#include <unistd.h>

bool cliMode = false;

namespace {

bool nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// With a desktop the window is the default, and the terminal is chosen only on request.
bool chooseCliMode() {
    if (nonEmptyEnv("DISPLAY") || nonEmptyEnv("WAYLAND_DISPLAY")) {
        const char* v = std::getenv("QUILMAR_UNINSTALLER_CLI");
        return v && std::string(v) == "1";
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Root's step of the privileged batch: nothing else runs.
    if (argc == 2 && argv[1] == removeInstalledTreeOption)
        return removeInstalledTree();
    logUninstall("uninstaller started");
    cliMode = chooseCliMode();
    if (cliMode && ::geteuid() != 0) {
        std::fputs("Este utilitário precisa ser executado como root. Execute com sudo.\n", stderr);
        return 1;
    }
    if (cliMode) {
        runCLI(detectAll());
        return 0;
    }
    // Our arguments ("--gui" from the menu entry's script) are not the toolkit's to read.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("Não foi possível abrir a janela do desinstalador.\n", stderr);
        logUninstall("GUI could not be opened");
        return 1;
    }
    UninstallerWindow w;
    openUninstallerWindow(w);
    g_signal_connect(w.window.get(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    return 0;
}
