/*
 * Derives the installed version from the name of the program's jar in the library directory; a
 * directory that cannot be listed gives the same empty answer as one without a jar.
 */
#include "installed_version.h"

#include "comum/files.h"
#include "comum/layout.h"

std::string installedVersionIn(const std::string& libDir) {
    auto names = listDirectory(libDir);
    if (!names.ok())
        return "";
    for (const auto& n : names.value) {
        // Strictly longer than both parts together, so the version has at least one character and
        // the lengths below cannot wrap.
        if (n.size() > layout::jarPrefix.size() + layout::jarSuffix.size() &&
            n.starts_with(layout::jarPrefix) && n.ends_with(layout::jarSuffix))
            return n.substr(layout::jarPrefix.size(),
                            n.size() - layout::jarPrefix.size() - layout::jarSuffix.size());
    }
    return "";
}

std::string getInstalledVersion() {
    return installedVersionIn(std::string(layout::libDir));
}
