// The download screen of autonomous update mode and the task behind it: the streaming download with a
// live bar, the signature check of the downloaded installer, the privileged run with its retry and
// failure screens, and the post-installation screen.
#pragma once
#include "quilmar_settings.h"
#include "update_offer.h"

#include <cstdint>
#include <gtk/gtk.h>
#include <string>
#include <string_view>

// Replaces the window's content, starts the download task for the offer and returns at once.
// "Cancelar" stops the download and closes the window. The public key is the built-in one; tests give
// their own.
void showDownloadProgress(GtkWindow* window, const UpdateOffer& offer, bool telemetryConsent,
                          std::string_view publicKey = settings::updatePublicKey);

// The texts of the status label for a progress report: "%s baixados..." without a declared total,
// else "%s / %s  ·  %s/s".
std::string downloadStatusText(int64_t downloaded, int64_t total, double speed);
