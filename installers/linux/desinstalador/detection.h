// What the uninstaller regards as an installation of the signer, and how it finds them.
#pragma once
#include <string>
#include <vector>

struct InstallItem {
    std::string Type;    // "Instalador", "Isolado", "AppImage", "", "Debian" or "RPM"
    std::string Name;    // what the lists show
    std::string Path;    // the file to delete, for the kinds removed by path
    std::string Package; // the name handed to the package manager
};

// Two items denote the same installation when type, path and package are equal; the name is only shown.
bool sameInstallation(const InstallItem& a, const InstallItem& b);

// Everything found: the installer's item and the directory scan, then Debian, then RPM packages.
std::vector<InstallItem> detectAll();
// The installer's item (when its launcher link resolves) followed by the files of the directory scan.
std::vector<InstallItem> detects();
std::vector<InstallItem> detectDebian();
std::vector<InstallItem> detectRPM();

// Whether the program resolves to an executable through PATH; nothing is run.
bool commandExists(const std::string& name);

// The user's home directory: $HOME, or "" when it is unset, empty or "/" (no password-database
// fall-back: the uninstaller acts on the home it was started with).
std::string homeFromEnvironment();
