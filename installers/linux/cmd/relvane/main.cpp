// relvane: the update and installation assistant of Quilmar Kovant.
#include "comum/files.h"
#include "quilmar_settings.h"
#include "relvane_options.h"
#include "startup.h"
#include "update/trusted_keys.h"
#include "update/verified_run.h"

int main(int argc, char** argv) {
    // Started by the privilege tool as root for an update: no window, no options of the other modes.
    if (argc >= 2 && argv[1] == verifiedRunOption)
        return runVerifiedInstaller(std::vector<std::string>(argv + 2, argv + argc),
                                    trustedUpdateKeys(settings::updatePublicKeys));
    std::string argv0 = argc > 0 ? argv[0] : "relvane";
    ParsedOptions parsed = parseOptionsOrExit(relvaneOptionSet(baseName(argv0)), argc, argv);
    Startup start = prepareStart(relvaneOptionsFrom(parsed));
    if (!start.plan)
        return exitStatus(start.exit);
    return runApplication(std::move(*start.plan));
}
