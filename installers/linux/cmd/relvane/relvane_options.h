// The assistant's command line: thirteen flags, parsed once at start-up (startup.h turns them into the
// offer and the mode).
#pragma once
#include "comum/options.h"

#include <string>

// The application identifier given to GTK and to ensurePreferencesFile.
inline constexpr const char* applicationId = "org.kovant.updatechecker";

struct RelvaneOptions {
    std::string currentVersion;
    std::string newVersion;
    std::string changelogFile;
    std::string changelogURL;
    std::string downloadURL;
    std::string outputDir;
    std::string installerPath;
    std::string configPath;
    std::string telemetryURLFlag;
    bool installationMode = false;
    std::string source;
    std::string termsFile;
    bool testErrorScreen = false;
};

OptionSet relvaneOptionSet(const std::string& programName);
RelvaneOptions relvaneOptionsFrom(const ParsedOptions& parsed);

// The telemetry endpoint chosen at start-up: the flag when it differs from the built-in URL, else
// "KOVANT_TELEMETRIA_URL" when set, else the built-in URL. `logLine` says which override applied.
struct TelemetryChoice {
    std::string url;
    std::string logLine; // empty when the built-in URL is kept
};
TelemetryChoice chooseTelemetryURL(const std::string& flagValue, const char* envValue);

// Set once at start-up, before any window exists.
const std::string& telemetryURL();
void setTelemetryURL(std::string url);
