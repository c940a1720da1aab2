#include "run_capture.h"

#include "cli_mode.h"
#include "comum/process.h"

#include <cstdio>

CapturedRun runCmdCapture(const std::vector<std::string>& argv) {
    ProcessSpec spec;
    spec.argv = argv;
    spec.mergeOutput = true;
    if (cliMode) {
        // What we printed must reach the terminal before what the command prints.
        std::fflush(stdout);
        std::fflush(stderr);
        spec.in = Stream::Inherit;
        spec.out = Stream::Tee;
        spec.err = Stream::Tee;
    } else {
        spec.in = Stream::Null;
        spec.out = Stream::Capture;
        spec.err = Stream::Capture;
    }
    ProcessResult res = runProcess(spec);
    CapturedRun run;
    run.output = std::move(res.out);
    if (!res.success())
        run.error = makeError(res.describe());
    return run;
}
