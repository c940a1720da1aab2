// The first screen of installation mode and the terms-of-use screen shared with the update flow.
#pragma once
#include <functional>
#include <gtk/gtk.h>
#include <string>

void showInstallationDialog(GtkWindow* window, const std::string& currentVersion,
                            const std::string& newVersion, const std::string& releaseNotes,
                            const std::string& termsText, const std::string& sourcePath,
                            const std::string& installerPath);

// With an empty terms text, runs `onAccept` at once; otherwise shows the terms. "Recusar" ends the
// program with code 1.
void showTermsOfUseDialog(GtkWindow* window, const std::string& termsText, bool installation,
                          std::function<void()> onAccept);
