// What a privileged installer run will do, decided as data before anything runs: which file, which
// options, and the script for "bash -c" that chains the installer with the removal of distribution
// packages of earlier versions. installer_run.cpp carries the plan out.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct oldPackage {
    std::string manager; // "deb" or "rpm"
    std::string name;
    std::string version;
};

struct InstallerRequest {
    std::string installerPath;
    std::string sourcePath; // the value of the installer's "--source"
    std::string iconDir;    // APPDIR; may be empty
    bool telemetryConsent = true;
    // An update: the installed assistant that root runs to check and run a root-owned copy of the
    // installer (the installer file itself never runs as root). Empty: the installer the user chose
    // runs itself (the first installation).
    std::string verifier;
};

// An icon handed to the installer: its option and the file it names (the icon, or later its copy).
struct IconArgument {
    std::string option;
    std::string file;
};

struct InstallerPlan {
    std::string missingMessage;  // set when there is no installer file to run: nothing runs
    std::string fallbackWarning; // set when the path without ".bin" is used
    std::string installer;       // the file to run (the executor may swap in its temporary copy)
    std::string sourcePath;
    std::vector<IconArgument> icons; // in the order of the command line
    bool withoutTelemetry = false;
    std::string privilegeTool; // "pkexec" or "sudo"
    std::string verifier;      // see InstallerRequest
};

struct MachineFacts {
    std::function<bool(const std::string&)> fileExists;
    bool pkexecOnPath = false;
};

InstallerPlan planInstallerRun(const InstallerRequest& request, const MachineFacts& facts);

// "'<installer>' --source '<source>' --install", then the icon options and "--sem-telemetria"; for an
// update all of it after "'<verifier>' --executar-verificado".
std::string installerCommand(const InstallerPlan& plan);

// The script for "bash -c": the installer command alone, or with earlier packages the migration
// script around it. The saving and restoring of the user's ".kovant" runs as that user (setpriv), never
// as root; the saved copy lies in the home (".kovant-copia.*") and is synced before anything is installed
// or removed, and it is deleted only once the restored files are synced. The migration stops at the first
// failure that matters: nothing runs when the user's ".kovant" cannot be saved, the packages are removed only
// after the installer succeeded, the saved ".kovant" is put back in every case, and the script ends with the
// installer's status (or the removal's when that failed).
std::string installerScript(const std::string& installerCommand, const std::vector<oldPackage>& packages);
