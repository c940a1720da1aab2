/*
 * Shows the closing screen of an installation or update and keeps the user's autostart entry in
 * step with its check box. The presence of the entry file is the whole state: isAutostartEnabled
 * looks for it, and setAutostart writes or removes it. The screen changes the entry only when
 * "Aplicar e Fechar" is pressed.
 */
#include "post_install.h"

#include "comum/files.h"
#include "comum/layout.h"
#include "comum/text.h"
#include "comum/user_log.h"
#include "quilmar_settings.h"
#include "relvane_telemetry.h"
#include "screen_kit.h"
#include "update_log.h"

// A home of /home/user gives /home/user/.config/autostart/kovant-signer.desktop; with no home
// known the path stays relative.
std::string autostartPath() {
    std::string relative = joinPath(layout::userAutostartDir, layout::menuEntryName);
    std::string home = homeDirectory();
    return home.empty() ? relative : joinPath(home, relative);
}

bool isAutostartEnabled() {
    return userFileExists(autostartPath());
}

Error setAutostart(const std::string& programPath, bool enabled) {
    std::string path = autostartPath();
    // This program may be root with the user's HOME: the entry is removed or written by the home's
    // owner, with no link on the way, so nothing planted there reaches the system's entries.
    if (!enabled) {
        // An entry that is already absent counts as success, so turning autostart off twice is no
        // error.
        if (!userFileExists(path))
            return {};
        return removeUserFile(path);
    }
    std::string entry =
        "[Desktop Entry]\nType=Application\nName=Quilmar Kovant\nExec=" + programPath +
        "\nIcon=kovant-signer\nHidden=false\nNoDisplay=false\nX-GNOME-Autostart-enabled=true\n";
    // Replaces the whole entry, so an older program path does not survive.
    return replaceUserFile(path, entry, 0644);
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
    // A first installation proposes autostart. An update follows the existing entry, so a user who
    // turned it off is not signed up again.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(autostart),
                                 operation == Operation::Installation || isAutostartEnabled());
    boxAppend(box, autostart);
    boxAppend(box, separator());
    boxAppend(box, wrappedCenteredLabel("Email para suporte: " + std::string(settings::supportEmail) +
                                        "\nTelefone: " + std::string(settings::supportPhone)));
    GtkWidget* apply = primaryButton("Aplicar e Fechar");
    boxAppend(box, centeredRow(apply));

    // Runs after the function has returned, so programPath is captured as a copy; the box is read
    // at the press.
    onClicked(apply, [window, autostart, programPath] {
        bool enabled = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(autostart));
        // An Error is true on failure. The failure is only logged, and the window closes either
        // way.
        if (Error e = setAutostart(programPath, enabled))
            logUpdate("ERRO ao configurar autostart: %s", e.message.c_str());
        else
            logUpdate("autostart: %s", boolText(enabled));
        closeWindow(window);
    });

    setWindowContent(window, box);
}
