// The release notes shown by the first screen of either mode.
#pragma once
#include "comum/version_text.h"

#include <string>

inline constexpr const char* noReleaseNotesText = "Nenhuma informação de versão disponível.";

// The file when given (never a URL then), else `changelogURL` and the URL derived from the download
// base; never fails.
std::string loadReleaseNotes(const std::string& changelogFile, const std::string& changelogURL,
                             const PlainVersion& newVersion);
