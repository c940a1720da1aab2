// relvane: the update and installation assistant of Quilmar Kovant.
#include "comum/files.h"
#include "quilmar_settings.h"
#include "relvane_options.h"
#include "startup.h"
#include "update/trusted_keys.h"
#include "update/verified_run.h"

#include <cstdio>

int main(int argc, char** argv) {
    // Started by the privilege tool as root for an update: no window, no options of the other modes.
    if (argc >= 2 && argv[1] == verifiedRunOption) {
        UpdateKeys keys = trustedUpdateKeys(settings::updatePublicKeys);
        // Into the run's output, which the user's side keeps in the installation log.
        for (const std::string& warning : keys.warnings)
            std::printf("%s\n", warning.c_str());
        return runVerifiedInstaller(
            {.args = std::vector<std::string>(argv + 2, argv + argc), .trustedKeys = std::move(keys.keys)});
    }
    std::string argv0 = argc > 0 ? argv[0] : "relvane";
    ParsedOptions parsed = parseOptionsOrExit(relvaneOptionSet(baseName(argv0)), argc, argv);
    Startup start = prepareStart(relvaneOptionsFrom(parsed));
    if (!start.plan)
        return exitStatus(start.exit);
    return runApplication(std::move(*start.plan));
}
