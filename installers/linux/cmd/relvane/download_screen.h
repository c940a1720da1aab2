// The download screen of autonomous update mode and the task behind it: the streaming download with a
// live bar, the signature check of the downloaded installer, the privileged run with its retry and
// failure screens, and the post-installation screen.
#pragma once
#include "quilmar_settings.h"

#include <cstdint>
#include <gtk/gtk.h>
#include <string>

// Replaces the window's content, starts the download task and returns at once. "Cancelar" stops the
// download and closes the window.
void showDownloadProgress(GtkWindow* window, const std::string& currentVersion, const std::string& newVersion,
                          bool telemetryConsent, const std::string& downloadURL, const std::string& outputDir,
                          const std::string& installerPath);

// Everything the download task works from. The public key is the built-in one; tests give their own.
struct UpdateDownload {
    std::string currentVersion;
    std::string newVersion;
    bool telemetryConsent = false;
    std::string downloadURL;
    std::string outputDir;
    std::string installerPath;
    std::string publicKey{settings::updatePublicKey};
};
void showUpdateDownload(GtkWindow* window, const UpdateDownload& download);

// The texts of the status label for a progress report: "%s baixados..." without a declared total,
// else "%s / %s  ·  %s/s".
std::string downloadStatusText(int64_t downloaded, int64_t total, double speed);
