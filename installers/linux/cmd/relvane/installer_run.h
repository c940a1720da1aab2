// Running the installer file with administrator rights ("pkexec", else "sudo") as one script for
// "bash -c", together with the removal of distribution packages of earlier versions.
#pragma once
#include "comum/error.h"
#include "comum/temp_path.h"
#include "installer_plan.h"

#include <functional>
#include <string>
#include <vector>

// Rejected: the check before the run refused the file (see runInstaller); nothing ran.
enum class InstallFailureKind { None, InstallerMissing, AuthenticationRefused, Other, Rejected };

struct InstallerFailure {
    InstallFailureKind kind = InstallFailureKind::None;
    std::string message;
    int status = 0; // the privilege tool's exit status (126 for AuthenticationRefused)

    explicit operator bool() const { return kind != InstallFailureKind::None; }
    bool authenticationRefused() const { return kind == InstallFailureKind::AuthenticationRefused; }
};

// Looks at the exact file that is about to run (the private temporary copy, or the installer itself
// when no copy could be made); an error stops the run before anything is started.
using InstallerCheck = std::function<Error(const std::string& pathToRun)>;

// Blocks until the privileged run has ended. Without telemetry consent the installer is told
// "--sem-telemetria", so that it sends nothing either. A downloaded installer comes with
// `checkBeforeRun` (its signature check); a failed check is the Rejected failure with its message.
InstallerFailure runInstaller(const std::string& installerPath, const std::string& sourcePath,
                              const std::string& iconDir, bool telemetryConsent = true,
                              const InstallerCheck& checkBeforeRun = {});

// Temporary copies, removed with their owner; an icon that cannot be copied gives an empty one.
Result<TempPath> copyBinToTmp(const std::string& path);
TempPath copyIconToTmp(const std::string& path);

bool isDebSystem();
bool isRpmSystem();
std::vector<oldPackage> detectOldPackages();
