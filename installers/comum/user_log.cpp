#include "comum/user_log.h"

#include "comum/files.h"
#include "comum/layout.h"

std::string userLogPath(const std::string& fileName) {
    std::string home = homeDirectory();
    if (home.empty())
        return "";
    return joinPath(joinPath(home, layout::kovantDir), fileName);
}

void appendUserLogText(const std::string& fileName, const std::string& text) {
    std::string path = userLogPath(fileName);
    if (path.empty())
        return;
    if (makeDirs(dirName(path), 0755))
        return;
    (void)appendFile(path, text, 0644);
}
