#pragma once
#include <string>

// The version of the installation in `libDir`, read from its "kovant-signer-<v>.jar"; "" when none.
std::string getInstalledVersion();
std::string installedVersionIn(const std::string& libDir);
