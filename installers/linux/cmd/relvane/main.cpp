// relvane: the update and installation assistant of Quilmar Kovant.
#include "comum/files.h"
#include "relvane_options.h"
#include "startup.h"

int main(int argc, char** argv) {
    std::string argv0 = argc > 0 ? argv[0] : "relvane";
    ParsedOptions parsed = parseOptionsOrExit(relvaneOptionSet(baseName(argv0)), argc, argv);
    Startup start = prepareStart(relvaneOptionsFrom(parsed));
    if (!start.plan)
        return exitStatus(start.exit);
    return runApplication(std::move(*start.plan));
}
