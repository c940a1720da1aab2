/*
 * Logs the message before looking for a dialog program, so it is on record even when neither
 * zenity nor kdialog is found or the dialog fails to run.
 */
#include "error_dialog.h"

#include "comum/process.h"
#include "launcher_log.h"

void showErrorGUI(const std::string& message) {
    logLauncher("ERRO: " + message);
    ProcessSpec dialog;
    // Keeps the dialog from reading the launcher's own standard input.
    dialog.in = Stream::Null;
    if (std::string zenity = findInPath("zenity"); !zenity.empty())
        dialog.argv = {zenity, "--error", std::string("--title=") + errorDialogTitle, "--text=" + message};
    else if (std::string kdialog = findInPath("kdialog"); !kdialog.empty())
        dialog.argv = {kdialog, "--error", message, "--title", errorDialogTitle};
    else
        return;
    // The dialog's own exit status and failures to run it change nothing.
    (void)runProcess(dialog);
}
