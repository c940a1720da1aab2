#include "comum/user_log.h"
#include "comum/durable_write.h"

#include "comum/files.h"
#include "comum/layout.h"
#include "comum/walk.h"

std::string userLogPath(const std::string& fileName) {
    std::string home = homeDirectory();
    if (home.empty())
        return "";
    return joinPath(joinPath(home, layout::kovantDir), fileName);
}

void appendUserLogText(const std::string& fileName, const std::string& text) {
    appendUserLogTextIn(homeDirectory(), fileName, text);
}

void appendUserLogTextIn(const std::string& home, const std::string& fileName, const std::string& text) {
    if (home.empty())
        return;
    // The program may be root with a user's HOME: ".kovant" and the log are opened without following a
    // link, so a link planted there cannot send a root write elsewhere.
    auto dir = openBelow(home, layout::kovantDir, {.createDirs = true, .dirMode = 0755});
    if (!dir.ok())
        return;
    (void)appendRegularFileAt(dir.value.get(), fileName, text, 0644);
}
