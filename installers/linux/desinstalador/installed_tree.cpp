/*
 * Builds the shell line that clears the installed tree, and does the clearing when the uninstaller
 * is started with that line's option. Both sides share the option constant and the target
 * directory.
 */
#include "installed_tree.h"

#include "comum/files.h"
#include "comum/layout.h"
#include "comum/shell_quote.h"
#include "guarded_removal.h"
#include "uninstall_log.h"

#include <cstdio>

std::string installedTreeRemovalCmd() {
    const std::string program = shellQuote(std::string(layout::installedUninstaller));
    const std::string option(removeInstalledTreeOption);
    // Mode 0755 passes the test; 0775 has a bit of 022, so find prints nothing and the guarded
    // shell form runs. A symbolic link is not "-type f" and also falls there.
    return "if [ -n \"$(find " + program +
           " -maxdepth 0 -type f -user 0 ! -perm /022 2>/dev/null)\" ] && grep -qF -e " + shellQuote(option) +
           " " + program + "; then " + program + " " + option + "; else " +
           guardedTreeRemovalCmd(layout::targetDir) + "; fi";
}

int removeInstalledTree() {
    const std::string target(layout::targetDir);
    TreeRemoval r = removeTreeReporting(target);
    for (const auto& mount : r.mountsLeft) {
        const std::string kept = std::string(keptForOtherFileSystem) + mount;
        std::fprintf(stderr, "%s\n", kept.c_str());
        logUninstallText(kept);
    }
    for (const auto& failure : r.failures) {
        std::fprintf(stderr, "não removido: %s\n", failure.c_str());
        logUninstallText("não removido: " + failure);
    }
    if (r.complete())
        logUninstallText("Removido: " + target);
    return r.complete() ? 0 : 1;
}
