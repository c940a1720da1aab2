/*
 * Carries out the user's choice: it logs it, saves preferences, then acts. An autonomous offer
 * downloads or closes the window; otherwise the exit code tells the calling program the choice.
 */
#include "decision.h"

#include "app_exit.h"
#include "comum/update_config.h"
#include "download_screen.h"
#include "screen_kit.h"
#include "update_log.h"

void handleUpdateDecision(GtkWindow* window, const UpdateOffer& offer, const UpdateDecision& d) {
    logUpdate("decisão do usuário — atualizar: %s, snooze: %s, sempre: %s, telemetria: %s",
              boolText(d.update), boolText(d.snooze), boolText(d.always), boolText(d.telemetry));

    // Only the assistant that updates by itself keeps the user's choices.
    if (offer.autonomous() && !offer.configPath.empty()) {
        // The edit runs inside changeUpdateConfig, and reading and writing can fail separately, so
        // each error is logged. Neither stops the update.
        UpdateConfigChange c = changeUpdateConfig(offer.configPath, [&](config& cfg) {
            if (d.always)
                cfg.AlwaysUpdate = true;
            if (d.snooze)
                saveSnooze(offer.newVersion.text(), cfg);
        });
        if (c.readRefusal)
            logUpdate("preferências ignoradas: %s", c.readRefusal.message.c_str());
        if (c.writeError)
            logUpdate("preferências não gravadas: %s", c.writeError.message.c_str());
    }

    // Update is tested before snooze, so choosing both exits with Success.
    if (d.update) {
        if (!offer.autonomous()) {
            exitProgram(ExitCode::Success);
            return;
        }
        showDownloadProgress(window, offer, d.telemetry);
        return;
    }
    if (!offer.autonomous()) {
        exitProgram(d.snooze ? ExitCode::Snoozed : ExitCode::Cancelled);
        return;
    }
    closeWindow(window);
}
