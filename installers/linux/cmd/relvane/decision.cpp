#include "decision.h"

#include "app_exit.h"
#include "comum/update_config.h"
#include "download_screen.h"
#include "relvane_options.h"
#include "screen_kit.h"
#include "update_log.h"

void handleUpdateDecision(GtkWindow* window, bool update, bool snooze, bool always, bool telemetry) {
    const RelvaneOptions& o = relvaneOptions();
    logUpdate("decisão do usuário — atualizar: %s, snooze: %s, sempre: %s, telemetria: %s", boolText(update),
              boolText(snooze), boolText(always), boolText(telemetry));

    // Only the assistant that updates by itself keeps the user's choices.
    if (o.autonomous() && !o.configPath.empty()) {
        UpdateConfigChange c = changeUpdateConfig(o.configPath, [&](config& cfg) {
            if (always)
                cfg.AlwaysUpdate = true;
            if (snooze)
                saveSnooze(o.newVersion, cfg);
        });
        if (c.readRefusal)
            logUpdate("preferências ignoradas: %s", c.readRefusal.message.c_str());
        if (c.writeError)
            logUpdate("preferências não gravadas: %s", c.writeError.message.c_str());
    }

    if (update) {
        if (!o.autonomous()) {
            exitProgram(0);
            return;
        }
        showDownloadProgress(window, o.currentVersion, o.newVersion, telemetry, o.downloadURL, o.outputDir,
                             o.installerPath);
        return;
    }
    if (!o.autonomous()) {
        exitProgram(snooze ? 2 : 1);
        return;
    }
    closeWindow(window);
}
