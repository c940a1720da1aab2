#pragma once
#include <string>

// The installation procedure; `viaInstallFlag` is true on the --install path (run by relvane).
// Returns on success; every fatal failure ends the process inside it.
void doInstall(bool viaInstallFlag);
