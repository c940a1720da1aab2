// The installer's command line, parsed once in main and read everywhere afterwards.
#pragma once
#include "comum/options.h"

#include <string>

struct InstallerOptions {
    bool debug = false;
    bool semTelemetria = false;
    bool install = false;
    std::string source;
    std::string iconSource;
    std::string uninstallerIconSource;
    std::string uninstallerSource;
    std::string name = "Quilmar Kovant";
    std::string argv0;             // the program name as started
    std::vector<std::string> args; // the arguments as given, without the program name
};

OptionSet installerOptionSet(const std::string& programName);
InstallerOptions installerOptionsFrom(const ParsedOptions& parsed, std::vector<std::string> args);

// The program-wide option values.
const InstallerOptions& installerOptions();
void setInstallerOptions(InstallerOptions opts);
