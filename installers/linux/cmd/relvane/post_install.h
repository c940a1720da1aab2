// The last screen after a successful installation or update, and the per-user autostart entry.
#pragma once
#include "comum/error.h"
#include "operation.h"

#include <gtk/gtk.h>
#include <string>

// `programPath` goes into the autostart entry (layout::launcherLink after an installer run).
void showPostInstall(GtkWindow* window, const std::string& version, const std::string& programPath,
                     bool telemetryConsent, Operation operation);

std::string autostartPath();
bool isAutostartEnabled();
Error setAutostart(const std::string& programPath, bool enabled);
