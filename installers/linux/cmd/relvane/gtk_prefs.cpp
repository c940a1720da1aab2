#include "gtk_prefs.h"

#include "comum/as_user.h"
#include "comum/durable_write.h"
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
    // Only a regular empty file is repaired (a link there is left alone), by its home's owner when this
    // program is root, and through a rename: nothing planted there turns this into a root write.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 0)
        return;
    (void)runAsOwnerOfUserPath(path, [&]() -> Result<std::string> {
        (void)makeDirs(dirName(path), 0700);
        return {"", replaceFile(path, "{}\n").error};
    });
}
