/*
 * Builds the screen that offers an update and turns a press of one of its buttons into an
 * UpdateDecision. Top, centre and bottom are assembled first and given to the window in one call
 * at the end. "Agora não" decides at once, while "Próximo" goes through the terms dialog, whose
 * callback decides.
 */
#include "notification.h"

#include "comum/text.h"
#include "installation_window.h"
#include "markdown_view.h"
#include "relvane_telemetry.h"
#include "screen_kit.h"

namespace {

bool isChecked(GtkWidget* box) {
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box));
}

} // namespace

void showNotification(GtkWindow* window, const UpdateOffer& offer, const std::string& releaseNotes,
                      const std::string& termsText, UpdateDecisionHandler onDecision) {
    // Own copies: cur and nv point into them, and the click handlers capture them by value because
    // offer is a reference that may be gone by the press.
    const std::string currentVersion = offer.currentVersion;
    const std::string newVersion = offer.newVersion.text();
    const char* cur = currentVersion.c_str();
    const char* nv = newVersion.c_str();
    GtkWidget* top = vbox();
    boxAppend(top, markdownView(formatText(
                       "## Quilmar Kovant %s disponível\n\nVersão instalada: **%s** → Nova versão: **%s**",
                       nv, cur, nv)));
    boxAppend(top, separator());

    GtkWidget* centre = releaseNotesPane(releaseNotes, 250);

    GtkWidget* bottom = vbox();
    boxAppend(bottom, separator());
    GtkWidget* snooze = gtk_check_button_new_with_label(
        formatText("Não perguntar sobre a versão %s pelos próximos %d dias", nv, snoozeDaysAnnounced)
            .c_str());
    boxAppend(bottom, snooze);
    GtkWidget* consent = consentCheckBox();
    // Uses the state the box is created with, as the user has not seen it yet.
    if (isChecked(consent))
        sendTelemetry("atualizacao_notificada", currentVersion, newVersion, "");
    boxAppend(bottom, consent);
    boxAppend(bottom, supportLine());
    boxAppend(bottom, separator());
    GtkWidget* notNow = plainButton("Agora não");
    GtkWidget* next = primaryButton("Próximo");
    boxAppend(bottom, twoButtonGrid(notNow, next));

    onClicked(notNow, [=] {
        if (isChecked(consent))
            sendTelemetry("atualizacao_ignorada", currentVersion, newVersion, "");
        onDecision(
            {.update = false, .snooze = isChecked(snooze), .always = false, .telemetry = isChecked(consent)});
    });
    onClicked(next, [=] {
        // Sent at the press, before the terms are accepted.
        if (isChecked(consent))
            sendTelemetry("atualizacao_aceita", currentVersion, newVersion, "");
        // Both boxes are read before the dialog opens; its callback holds these two values and
        // never goes back to the widgets.
        const bool snoozeNow = isChecked(snooze);
        const bool telemetryNow = isChecked(consent);
        showTermsOfUseDialog(window, termsText, Operation::Update, [=] {
            onDecision({.update = true, .snooze = snoozeNow, .always = false, .telemetry = telemetryNow});
        });
    });

    setWindowContent(window, borderLayout(top, centre, bottom));
}
