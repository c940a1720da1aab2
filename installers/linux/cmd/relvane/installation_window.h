// The first screen of installation mode and the terms-of-use screen shared with the update flow.
#pragma once
#include "operation.h"
#include "update_offer.h"

#include <functional>
#include <gtk/gtk.h>
#include <string>

// The offer's versions head the screen; `sourcePath` is the installer file to install from.
void showInstallationDialog(GtkWindow* window, const UpdateOffer& offer, const std::string& sourcePath,
                            const std::string& releaseNotes, const std::string& termsText);

// With an empty terms text, runs `onAccept` at once; otherwise shows the terms. "Recusar" ends the
// program with code 1.
void showTermsOfUseDialog(GtkWindow* window, const std::string& termsText, Operation operation,
                          std::function<void()> onAccept);
