#include "gtk_prefs.h"

#include "comum/files.h"
#include "comum/safe_file.h"
#include "comum/user_log.h"

#include <cstdlib>

std::string preferencesFilePath(const std::string& appId) {
    std::string configDir;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') {
        configDir = xdg;
    } else {
        std::string home = homeDirectory();
        if (home.empty())
            return "";
        configDir = joinPath(home, ".config");
    }
    return joinPath(joinPath(configDir, appId), "preferences.json");
}

void ensurePreferencesFile(const std::string& appId) {
    std::string path = preferencesFilePath(appId);
    if (path.empty())
        return;
    // Only a regular empty file is repaired (a link there, or on the way, is left alone), by its home's
    // owner when this program is root: nothing planted there turns this into a root write.
    auto text =
        readRegularFile(path, 0, LinksRefused::InEveryComponent); // a limit of 0 reads an empty file only
    if (!text.ok() || !text.value.empty())
        return;
    (void)replaceUserFile(path, "{}\n", 0644);
}
