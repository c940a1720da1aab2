// Addresses on the download server: the version file, and per version the release notes and the
// installer file. The environment may point them elsewhere (a test server, a mirror).
#pragma once
#include <string>
#include <string_view>

// "QUILMAR_DOWNLOAD_BASE_URL" when set and not empty, else the built-in base. Used for release notes and
// installers only.
std::string downloadBaseURL();
// "QUILMAR_UPDATE_URL" when set and not empty, else the built-in base + "/current_version_linux"; never
// derived from "QUILMAR_DOWNLOAD_BASE_URL".
std::string versionFileURL();

// "Quilmar-Kovant-<version>-Linux-x86_64.bin"
std::string installerFileName(std::string_view version);
// <base>/<version>/Quilmar-Kovant-<version>-Linux-x86_64.bin
std::string installerURL(std::string_view base, std::string_view version);
// <base>/<version>/RELEASE_NOTES_<version>.md
std::string releaseNotesURL(std::string_view base, std::string_view version);
