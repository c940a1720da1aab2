// The update (or installation) on offer, checked once at start-up from the command line: the screens and
// the download task work from it and never see the option texts.
#pragma once
#include "comum/version_text.h"
#include "relvane_options.h"

#include <optional>
#include <string>

struct UpdateOffer {
    std::string currentVersion; // plain, or empty: none given, or one that is not plain
    PlainVersion newVersion;
    std::string downloadURL;   // empty: the assistant only reports the user's choice
    std::string signatureURL;  // downloadURL + ".minisig"
    std::string installerPath; // empty: the downloaded file itself is started
    std::string outputDir;
    std::string notesURL; // --changelog-url
    std::string configPath;
    std::string installerName;  // "Quilmar-Kovant-<new>-Linux-x86_64.bin": the signed name
    std::string downloadedFile; // installerName in outputDir, or alone without one

    // Autonomous update mode: the assistant downloads and installs by itself.
    bool autonomous() const { return !downloadURL.empty(); }
};

struct UpdateOfferCheck {
    std::optional<UpdateOffer> offer;
    std::string refusal;         // for the error output, when there is no offer
    bool currentIgnored = false; // a current version was given but is not plain (it counts as none)
};

// No offer without a plain --new-version; a current version that is not plain counts as none (it is
// only shown and reported).
UpdateOfferCheck checkUpdateOffer(const RelvaneOptions& options);
