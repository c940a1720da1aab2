// The privileged side of an update: the installed assistant, started as root by the privilege tool,
// runs a downloaded installer only from a copy that root made and checked itself. The user's files
// are read once, through descriptors, into a new directory that only root can write; the copy's
// signature is checked against the trusted keys and the installer's own name; only then does the copy
// run. The user's file itself never runs, so replacing it at any moment changes nothing.
#pragma once
#include "comum/layout.h"

#include <string>
#include <string_view>
#include <vector>

// The assistant's mode for this: "relvane --executar-verificado <installer> <installer's options...>".
inline constexpr std::string_view verifiedRunOption = "--executar-verificado";

// The status with which a refused installer ends the run (nothing ran); the reason is on standard
// error after `verifiedRunRefusal`. EX_NOPERM of sysexits.h.
inline constexpr int verifiedRunRefusedStatus = 77;
inline constexpr std::string_view verifiedRunRefusal = "instalador recusado: ";

struct VerifiedRun {
    // The installer's path, then its options. The signature is read from "<installer>.minisig".
    std::vector<std::string> args;
    std::string trustedKeys; // blank-separated (trusted_keys.h)
    // Where root's private directory is made (update/private_dir.h); never taken from the environment,
    // which is the user's.
    std::string copyParent = std::string(layout::toolDir);
};

// Returns the installer's status (128 + the signal when one ended it), or the refused status.
int runVerifiedInstaller(const VerifiedRun& run);
