/*
 * Builds the program's top-level windows for installing, for offering an update and for previewing
 * the error screen. Each opener takes a bare window from one shared helper, lets another module
 * fill it, then shows it and returns it. The helper sets up the close gate before anything else is
 * connected, so close handlers added later come after it.
 */
#include "modes.h"

#include "app_exit.h"
#include "decision.h"
#include "installation_window.h"
#include "notification.h"
#include "result_screen.h"
#include "run_close_guard.h"
#include "screen_kit.h"

namespace {

// Without an application the window is a plain top-level one, not tied to a GtkApplication's
// lifetime. It is returned hidden, so callers can fill it before it appears.
GtkWindow* newWindow(GtkApplication* app, const char* title, int width, int height) {
    GtkWidget* w = app ? gtk_application_window_new(app) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), title);
    resizeAndCenter(GTK_WINDOW(w), width, height);
    // First of the window's close handlers: a running installer keeps the window open.
    (void)closeGateOf(GTK_WINDOW(w));
    return GTK_WINDOW(w);
}

} // namespace

GtkWindow* openInstallationWindow(GtkApplication* app, const UpdateOffer& offer, const std::string& source,
                                  const std::string& releaseNotes, const std::string& termsText) {
    GtkWindow* window = newWindow(app, "Quilmar Kovant - Instalacao", 560, 540);
    // Only the title bar's close button comes here; the program closes windows by destroying them.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         exitProgram(ExitCode::Cancelled);
                         // TRUE ends the handling of the event, so GTK does not go on to destroy
                         // the window itself.
                         return TRUE;
                     }),
                     nullptr);
    showInstallationDialog(window, offer, source, releaseNotes, termsText);
    gtk_widget_show(GTK_WIDGET(window));
    return window;
}

GtkWindow* openUpdateWindow(GtkApplication* app, const UpdateOffer& offer, const std::string& releaseNotes,
                            const std::string& termsText) {
    GtkWindow* window = newWindow(app, "Quilmar Kovant - Atualizacao disponivel", 560, 520);
    // The offer is captured by copy because the callback can run after this function has returned,
    // when the caller's reference may be gone. The window is captured as a bare pointer, so the
    // callback must not run once the window is destroyed.
    showNotification(window, offer, releaseNotes, termsText, [window, offer](const UpdateDecision& decision) {
        handleUpdateDecision(window, offer, decision);
    });
    gtk_widget_show(GTK_WIDGET(window));
    return window;
}

GtkWindow* openTestErrorWindow(GtkApplication* app) {
    GtkWindow* window = newWindow(app, "Quilmar Kovant - Teste da tela de erro", 560, 400);
    // The failure text is fixed and nothing is installed. Its detail spans several lines, so the
    // screen can be seen with long error output.
    showResultWithDetails(
        window, Operation::Installation, "A instalação falhou.",
        "Ocorreu um erro ao instalar o Quilmar Kovant.\n\nTente novamente. Se o problema persistir, "
        "verifique os detalhes do erro.\n\nDetalhe técnico: falha ao extrair bundle.tar.zst: "
        "unexpected EOF\nexit status 1\ntar: This does not look like a tar archive\ntar: Exiting "
        "with failure status due to previous errors");
    gtk_widget_show(GTK_WIDGET(window));
    return window;
}
