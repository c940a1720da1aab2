// The download screen of autonomous update mode: a live bar while update/update_run.h downloads and
// checks the new installer, then the screens of the privileged run (retry, failure, post-installation).
#pragma once
#include "comum/layout.h"
#include "quilmar_settings.h"
#include "update_offer.h"

#include <cstdint>
#include <gtk/gtk.h>
#include <string>
#include <string_view>

// Replaces the window's content, starts the download task for the offer and returns at once.
// "Cancelar" stops the download and closes the window. The trusted keys are the build's and the
// verifier the installed assistant; tests give their own.
void showDownloadProgress(GtkWindow* window, const UpdateOffer& offer, bool telemetryConsent,
                          std::string_view publicKeys = settings::updatePublicKeys,
                          std::string_view verifier = layout::installedAssistant);

// The texts of the status label for a progress report: "%s baixados..." without a declared total,
// else "%s / %s  ·  %s/s".
std::string downloadStatusText(int64_t downloaded, int64_t total, double speed);
