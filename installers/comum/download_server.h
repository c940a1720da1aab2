// Addresses on the download server: the version file, and per version the release notes and the
// installer file. In this order, the first that is set decides: the environment ("QUILMAR_UPDATE_URL",
// "QUILMAR_DOWNLOAD_BASE_URL": a test server, a support session), the administrator's policy (a mirror),
// the built-in base.
#pragma once
#include <string>
#include <string_view>

// "QUILMAR_DOWNLOAD_BASE_URL" when set and not empty, else the policy's base, else the built-in base.
// Used for release notes and installers only.
std::string downloadBaseURL();
// "QUILMAR_UPDATE_URL" when set and not empty, else the policy's or the built-in base +
// "/current_version_linux"; never derived from "QUILMAR_DOWNLOAD_BASE_URL".
std::string versionFileURL();

// The same choice from given values (null or "" for unset), for the two functions above.
struct DownloadAddressSources {
    const char* baseVariable = nullptr;    // "QUILMAR_DOWNLOAD_BASE_URL"
    const char* versionVariable = nullptr; // "QUILMAR_UPDATE_URL"
    std::string policyBase;                // the administrator's mirror
};
std::string chooseDownloadBaseURL(const DownloadAddressSources& s);
std::string chooseVersionFileURL(const DownloadAddressSources& s);

// "Quilmar-Kovant-<version>-Linux-x86_64.bin"
std::string installerFileName(std::string_view version);
// <base>/<version>/Quilmar-Kovant-<version>-Linux-x86_64.bin
std::string installerURL(std::string_view base, std::string_view version);
// <base>/<version>/RELEASE_NOTES_<version>.md
std::string releaseNotesURL(std::string_view base, std::string_view version);
