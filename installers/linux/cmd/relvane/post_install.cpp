#include "post_install.h"

#include "comum/as_user.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "quilmar_settings.h"
#include "relvane_telemetry.h"
#include "screen_kit.h"
#include "update_log.h"

#include <cerrno>
#include <unistd.h>

std::string autostartPath() {
    std::string relative = joinPath(layout::userAutostartDir, layout::menuEntryName);
    std::string home = homeDirectory();
    return home.empty() ? relative : joinPath(home, relative);
}

bool isAutostartEnabled() {
    return pathExists(autostartPath());
}

Error setAutostart(const std::string& programPath, bool enabled) {
    std::string path = autostartPath();
    if (!enabled) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return errnoError(errno);
        return {};
    }
    std::string entry =
        "[Desktop Entry]\nType=Application\nName=Quilmar Kovant\nExec=" + programPath +
        "\nIcon=kovant-signer\nHidden=false\nNoDisplay=false\nX-GNOME-Autostart-enabled=true\n";
    // This program may be root with the user's HOME: the entry is written by the home's owner, through
    // a rename, so a link planted in its place is replaced rather than written through.
    return runAsOwnerOfUserPath(path,
                                [&]() -> Result<std::string> {
                                    (void)makeDirs(dirName(path), 0755);
                                    return {"", replaceFile(path, entry).error};
                                })
        .error;
}

void showPostInstall(GtkWindow* window, const std::string& version, const std::string& programPath,
                     bool telemetryConsent, Operation operation) {
    resizeAndCenter(window, 520, 280);
    if (telemetryConsent)
        sendTelemetry("instalacao_concluida", version, "", "");

    GtkWidget* box = paddedVBox();
    boxAppend(box, boldCenteredLabel("✓  Quilmar Kovant " + version + " instalado!"));
    boxAppend(box, separator());
    boxAppend(box, plainLabel("A nova versão já está sendo aberta."));
    boxAppend(box, plainLabel("Versões anteriores foram removidas automaticamente."));
    boxAppend(box, separator());
    GtkWidget* autostart = gtk_check_button_new_with_label("Iniciar automaticamente com o sistema");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(autostart),
                                 operation == Operation::Installation || isAutostartEnabled());
    boxAppend(box, autostart);
    boxAppend(box, separator());
    boxAppend(box, wrappedCenteredLabel("Email para suporte: " + std::string(settings::supportEmail) +
                                        "\nTelefone: " + std::string(settings::supportPhone)));
    GtkWidget* apply = primaryButton("Aplicar e Fechar");
    boxAppend(box, centeredRow(apply));

    onClicked(apply, [window, autostart, programPath] {
        bool enabled = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(autostart));
        if (Error e = setAutostart(programPath, enabled))
            logUpdate("ERRO ao configurar autostart: %s", e.message.c_str());
        else
            logUpdate("autostart: %s", boolText(enabled));
        closeWindow(window);
    });

    setWindowContent(window, box);
}
