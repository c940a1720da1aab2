/*
 * Runs the privileged installer on a background thread and puts its outcome on the window. The
 * progress screen is built on the calling thread; the worker then blocks in runInstaller() under a
 * hold on the window's close gate, and posts the next screen: post-installation, authentication
 * retry or failure. The worker leaves widgets to those posted callbacks, because GTK has to be
 * used from one thread. A retry calls showInstallProgress() again with the same arguments, so each
 * run gets a new screen, thread and hold.
 */
#include "install_progress.h"

#include "app_exit.h"
#include "comum/layout.h"
#include "comum/process.h"
#include "comum/text.h"
#include "installer_run.h"
#include "post_install.h"
#include "result_screen.h"
#include "run_close_guard.h"
#include "screen_kit.h"
#include "ui_thread.h"
#include "update_log.h"

#include <cstdlib>
#include <thread>

namespace {

// Keeps the bar moving until it is destroyed with its screen.
void animate(GtkWidget* bar) {
    guint source = g_timeout_add(
        120,
        +[](gpointer data) -> gboolean {
            gtk_progress_bar_pulse(GTK_PROGRESS_BAR(data));
            return G_SOURCE_CONTINUE;
        },
        bar);
    // The timer holds a bare pointer to the bar, so it has to go when the bar is destroyed;
    // otherwise the next tick would pulse a freed widget. The source id travels inside the pointer
    // argument and needs no allocation.
    g_signal_connect_data(bar, "destroy",
                          G_CALLBACK(+[](GtkWidget*, gpointer id) { g_source_remove(GPOINTER_TO_UINT(id)); }),
                          GUINT_TO_POINTER(source), nullptr, GConnectFlags(0));
}

// Only the attempt is logged: the result of the start is dropped, and the post-installation screen
// follows either way.
void startLauncher() {
    std::string launcher(layout::launcherLink);
    logUpdate("lançando nova versão: %s", launcher.c_str());
    ProcessSpec procSpec;
    procSpec.argv = {launcher};
    procSpec.in = Stream::Null;
    (void)startProcess(procSpec);
}

} // namespace

void showInstallProgress(GtkWindow* window, const std::string& newVersion, const std::string& sourcePath,
                         const std::string& installerPath, bool telemetryConsent) {
    resizeAndCenter(window, 460, 160);
    GtkWidget* box = paddedVBox();
    boxAppend(box, boldCenteredLabel(formatText("Instalando Quilmar Kovant %s...", newVersion.c_str())));
    boxAppend(box, separator());
    GtkWidget* bar = gtk_progress_bar_new();
    animate(bar);
    boxAppend(box, bar);
    boxAppend(box, wrappedCenteredLabel("Aguardando autenticação de administrador..."));
    setWindowContent(window, box);

    // Read and copied before the thread starts. Without APPDIR the installer run gets an empty
    // icon directory.
    const char* appdir = std::getenv("APPDIR");
    std::string iconDir = appdir ? appdir : "";
    WindowLink link(window);
    std::shared_ptr<CloseGate> gate = closeGateOf(window);
    // Detached, so it outlives this call and works on its own copies of the arguments, the link
    // and the gate.
    std::thread([=] {
        // Declared outside the inner block so that the hold ends with the run, before a result
        // screen is posted; the window can be closed again by then.
        InstallerFailure failure;
        {
            // No way out is offered while it runs: the run goes to its end and its result is shown.
            PrivilegedRunHold hold(gate, link);
            if (!hold.granted())
                return;
            failure = runInstaller({.installerPath = installerPath,
                                    .sourcePath = sourcePath,
                                    .iconDir = iconDir,
                                    .telemetryConsent = telemetryConsent});
        }
        if (failure) {
            logUpdate("ERRO na instalação: %s", failure.message.c_str());
            // A refused authentication is not shown as a failed installation: its own screen
            // offers another run in the same window.
            if (failure.authenticationRefused()) {
                logUpdate("autenticação cancelada/senha errada — oferecendo retry");
                link.post([=](GtkWindow* w) {
                    showAuthRetryDialog(w, Operation::Installation, [=] {
                        showInstallProgress(w, newVersion, sourcePath, installerPath, telemetryConsent);
                    });
                });
                return;
            }
            std::string message =
                "Ocorreu um erro ao instalar o Quilmar Kovant.\n\nTente novamente. Se o problema "
                "persistir, verifique os detalhes do erro.\n\nDetalhe técnico: " +
                failure.message;
            link.post([=](GtkWindow* w) {
                showResultWithDetails(w, Operation::Installation, "A instalação falhou.", message);
            });
            return;
        }
        logUpdate("instalação concluída com sucesso");
        // The screen change comes last: after it the thread touches nothing of the program's.
        startLauncher();
        link.post([=](GtkWindow* w) {
            showPostInstall(w, newVersion, std::string(layout::launcherLink), telemetryConsent,
                            Operation::Installation);
        });
    }).detach();
}

void showAuthRetryDialog(GtkWindow* window, Operation operation, std::function<void()> retry) {
    GtkWidget* box = paddedVBox();
    boxAppend(box, boldCenteredLabel("Autenticação necessária"));
    boxAppend(box, separator());
    boxAppend(box,
              wrappedCenteredLabel(formatText("A %s requer permissão de administrador.\n\nA senha não foi "
                                              "informada ou foi digitada incorretamente.\n\nDeseja tentar "
                                              "novamente?",
                                              operationWord(operation))));
    GtkWidget* cancel = plainButton("Cancelar");
    GtkWidget* again = primaryButton("Tentar novamente");
    boxAppend(box, centeredRow(twoButtonGrid(cancel, again)));

    onClicked(cancel, [] { exitProgram(ExitCode::Cancelled); });
    // The screen may stay up while the retried run is under way: one press starts one run.
    onClicked(again, [again, retry] {
        // gtk_button_clicked() fires the handler even on a disabled button, so disabling it would
        // not be enough to stop a second run.
        if (!gtk_widget_get_sensitive(again))
            return;
        gtk_widget_set_sensitive(again, FALSE);
        retry();
    });

    setWindowContent(window, box);
    resizeAndCenter(window, 460, 260);
}
