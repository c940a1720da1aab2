// The launcher's log "~/.kovant/quilmar-launcher.log": emptied at every start, so that it holds only the
// lines of the last run.
#pragma once
#include <string>

inline constexpr const char* launcherLogName = "quilmar-launcher.log";

// Appends "[YYYY-MM-DD HH:MM:SS] message\n"; every failure is silent.
void logLauncher(const std::string& message);
// Deletes the log file; errors are ignored.
void clearLogFile();
// The log's path as shown to the user: $HOME + "/.kovant/quilmar-launcher.log".
std::string launcherLogPathForUser();
