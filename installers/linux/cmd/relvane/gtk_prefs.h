// Repair of the toolkit preferences file of the application: an empty file becomes "{}\n".
#pragma once
#include <string>

// "<XDG configuration directory>/<application identifier>/preferences.json", or "" when there is
// no configuration directory.
std::string preferencesFilePath(const std::string& appId);

// Every failure is ignored.
void ensurePreferencesFile(const std::string& appId);
