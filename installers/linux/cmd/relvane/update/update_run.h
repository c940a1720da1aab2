// The update behind the download screen, without any window: the download and its signature check on
// the one descriptor that wrote it, the hand-over to the installed assistant that root runs to check
// and run its own copy, and the start of the new version. Each step logs and reports (telemetry) for
// itself and returns what the screen is to show.
#pragma once
#include "comum/fd.h"
#include "comum/http.h"
#include "comum/layout.h"
#include "download.h"
#include "update_offer.h"

#include <memory>
#include <string>

struct UpdateRequest {
    UpdateOffer offer;
    bool telemetryConsent = false;
    std::string trustedKeys; // minisign public keys, blank-separated (trusted_keys.h)
    std::string iconDir;     // APPDIR, may be empty
    // The root-owned program that checks and runs the installer as root.
    std::string verifier = std::string(layout::installedAssistant);
};

// A complete download whose signature checked: under its final name, and still open through the
// descriptor its bytes were written and checked through.
struct CheckedDownload {
    std::shared_ptr<UniqueFd> file;
    std::string signerKeyId;
};

enum class DownloadEnd {
    Checked,   // ready to install
    Cancelled, // by the user; nothing to show
    Failed,    // `detail`: the download's error
    Refused,   // `detail`: why the signature did not check; the file was removed
};

struct DownloadOutcome {
    DownloadEnd end = DownloadEnd::Failed;
    std::string detail;
    CheckedDownload download;
};

// Blocks until the download has ended; `progress` is called on this thread after every chunk.
DownloadOutcome downloadUpdate(const UpdateRequest& request, const CancelToken& token,
                               const DownloadProgress& progress);

enum class InstallEnd {
    Installed,
    AuthenticationRefused, // the password was not given: the screen offers a retry
    Failed,                // `detail`: the error
    Refused,               // `detail`: root's reason for not running the installer; nothing ran
};

struct InstallOutcome {
    InstallEnd end = InstallEnd::Failed;
    std::string detail;
};

// The privileged run of the offer's installer through the verifier; blocks until it has ended.
InstallOutcome installUpdate(const UpdateRequest& request);

// After an installation: the installed launcher, started and not waited for. Nothing else is ever
// started in its place.
void startInstalledVersion();

// Without an installer path: the downloaded file itself is the new version, made executable through
// the descriptor that was checked and started as this user.
void startPortableVersion(const UpdateRequest& request, const CheckedDownload& download);
