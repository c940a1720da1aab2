// Running the installer file with administrator rights ("pkexec", else "sudo") as one script for
// "bash -c", together with the removal of distribution packages of earlier versions.
#pragma once
#include "comum/error.h"
#include "comum/temp_path.h"
#include "installer_plan.h"

#include <string>
#include <vector>

// Rejected: root's check of its own copy refused the installer (see update/verified_run.h); nothing ran.
enum class InstallFailureKind { None, InstallerMissing, AuthenticationRefused, Other, Rejected };

struct InstallerFailure {
    InstallFailureKind kind = InstallFailureKind::None;
    std::string message;
    int status = 0; // the privilege tool's exit status (126 for AuthenticationRefused)

    explicit operator bool() const { return kind != InstallFailureKind::None; }
    bool authenticationRefused() const { return kind == InstallFailureKind::AuthenticationRefused; }
};

// Blocks until the privileged run has ended. Without telemetry consent the installer is told
// "--sem-telemetria", so that it sends nothing either. With a verifier (an update) root runs only its own
// checked copy of the installer, and a refusal there is the Rejected failure with root's reason; without
// one the installer runs only from a private temporary copy: when none can be made, nothing runs and the
// failure (Other) says why.
InstallerFailure runInstaller(const InstallerRequest& request);

// Temporary copies, removed with their owner; an icon that cannot be copied gives an empty one.
Result<TempPath> copyBinToTmp(const std::string& path);
TempPath copyIconToTmp(const std::string& path);

bool isDebSystem();
bool isRpmSystem();
std::vector<oldPackage> detectOldPackages();
