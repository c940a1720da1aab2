#include "gtk_prefs.h"

#include "comum/files.h"

#include <cstdlib>
#include <sys/stat.h>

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
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size > 0)
        return;
    (void)makeDirs(dirName(path), 0700);
    (void)writeFile(path, "{}\n", 0644);
}
