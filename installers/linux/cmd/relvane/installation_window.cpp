/*
 * Fills one window with two screens in turn: first a heading, the release notes and a consent box,
 * then the terms of use. The first screen's "Próximo" reads the consent and passes the terms
 * screen a callback that logs the source and starts the installation progress. Accepting the terms
 * runs that callback, and so does having no terms to show. Cancelling or refusing writes to the
 * log before the program is told to end with the Cancelled code.
 */
#include "installation_window.h"

#include "app_exit.h"
#include "comum/text.h"
#include "install_progress.h"
#include "markdown_view.h"
#include "screen_kit.h"
#include "update_log.h"

namespace {

// The empty check comes first, so an unknown installed version reads as a first installation.
// Versions are compared as text for equality only: 4.5.1 over 4.5.1 is a reinstallation, and a
// different pair, higher or lower, gets the update heading.
std::string installationHeading(const std::string& currentVersion, const std::string& newVersion) {
    const char* cur = currentVersion.c_str();
    const char* nv = newVersion.c_str();
    if (currentVersion.empty())
        return formatText(
            "## Instalando Quilmar Kovant %s\n\nBem-vindo! Confira as novidades desta versão antes de "
            "instalar.",
            nv);
    if (currentVersion == newVersion)
        return formatText(
            "## Reinstalando Quilmar Kovant %s\n\nA versão %s já está instalada. Deseja reinstalar?", nv, nv);
    return formatText(
        "## Atualizando Quilmar Kovant\n\nVersão instalada: **%s** → Nova versão: **%s**\n\nConfira as "
        "novidades antes de atualizar.",
        cur, nv);
}

} // namespace

void showInstallationDialog(GtkWindow* window, const UpdateOffer& offer, const std::string& sourcePath,
                            const std::string& releaseNotes, const std::string& termsText) {
    const std::string newVersion = offer.newVersion.text();
    const std::string installerPath = offer.installerPath;
    GtkWidget* top = vbox();
    boxAppend(top, markdownView(installationHeading(offer.currentVersion, newVersion)));
    boxAppend(top, separator());

    GtkWidget* centre = releaseNotesPane(releaseNotes, 260);

    GtkWidget* bottom = vbox();
    boxAppend(bottom, separator());
    GtkWidget* consent = consentCheckBox();
    boxAppend(bottom, consent);
    boxAppend(bottom, supportLine());
    boxAppend(bottom, separator());
    GtkWidget* cancel = plainButton("Cancelar");
    GtkWidget* next = primaryButton("Próximo");
    boxAppend(bottom, twoButtonGrid(cancel, next));

    onClicked(cancel, [] {
        logUpdate("instalação cancelada pelo usuário");
        exitProgram(ExitCode::Cancelled);
    });
    // The capture copies the strings, including those that came in by reference, because the click
    // happens after this function has returned.
    onClicked(next, [=] {
        // The consent is read before the terms screen takes the window's content; from here on
        // only the bool travels.
        bool telemetry = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(consent));
        // Both buttons are locked so that a second click cannot start the flow again or cancel it
        // while the next step is being set up.
        gtk_widget_set_sensitive(cancel, FALSE);
        gtk_widget_set_sensitive(next, FALSE);
        showTermsOfUseDialog(window, termsText, Operation::Installation, [=] {
            logUpdate("iniciando instalação — fonte: %s, telemetria: %s", sourcePath.c_str(),
                      boolText(telemetry));
            showInstallProgress(window, newVersion, sourcePath, installerPath, telemetry);
        });
    });

    setWindowContent(window, borderLayout(top, centre, bottom));
}

void showTermsOfUseDialog(GtkWindow* window, const std::string& termsText, Operation operation,
                          std::function<void()> onAccept) {
    // Without terms the window keeps its content and size, and the acceptance runs inside this
    // call, before it returns to the caller.
    if (termsText.empty()) {
        logUpdate("termo de uso não disponível — prosseguindo sem exibição");
        onAccept();
        return;
    }
    GtkWidget* top = vbox();
    boxAppend(top, boldCenteredLabel("Termo de Uso — Quilmar Kovant"));
    boxAppend(top, separator());

    GtkWidget* centre = verticalScroll(markdownView(termsText), 340);

    GtkWidget* bottom = vbox();
    boxAppend(bottom, separator());
    boxAppend(bottom,
              wrappedCenteredLabel(formatText("Para prosseguir com a %s, leia e aceite o Termo de Uso acima.",
                                              operationWord(operation))));
    boxAppend(bottom, separator());
    GtkWidget* refuse = plainButton("Recusar");
    GtkWidget* accept = primaryButton("Aceitar e continuar");
    boxAppend(bottom, twoButtonGrid(refuse, accept));

    onClicked(refuse, [operation] {
        logUpdate("termo de uso recusado — %s cancelada", operationWord(operation));
        exitProgram(ExitCode::Cancelled);
    });
    // The callback is held by value, since it must outlive this call and wait for the click.
    onClicked(accept, [onAccept] {
        logUpdate("termo de uso aceito");
        onAccept();
    });

    setWindowContent(window, borderLayout(top, centre, bottom));
    resizeAndCenter(window, 600, 580);
}
