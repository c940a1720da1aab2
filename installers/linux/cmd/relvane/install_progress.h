// The screens around the privileged run: progress, and the authentication retry.
#pragma once
#include "operation.h"
#include <functional>
#include <gtk/gtk.h>
#include <string>

// Starts the installer run in the background and shows its outcome (post-installation screen,
// retry screen or failure screen).
void showInstallProgress(GtkWindow* window, const std::string& newVersion, const std::string& sourcePath,
                         const std::string& installerPath, bool telemetryConsent);

// "Tentar novamente" calls `retry` once (the button is disabled while the retried run is under way);
// "Cancelar" ends the program with code 1.
void showAuthRetryDialog(GtkWindow* window, Operation operation, std::function<void()> retry);
