/*
 * Maps cliMode to one of two stream setups, runs the command through runProcess and turns the
 * result into output plus error.
 */
#include "run_capture.h"

#include "cli_mode.h"
#include "comum/process.h"

#include <cstdio>

CapturedRun runCmdCapture(const std::vector<std::string>& argv, const std::function<void()>& whileWaiting) {
    ProcessSpec procSpec;
    procSpec.argv = argv;
    procSpec.mergeOutput = true;
    procSpec.whileWaiting = whileWaiting;
    if (cliMode) {
        // What we printed must reach the terminal before what the command prints.
        std::fflush(stdout);
        std::fflush(stderr);
        procSpec.in = Stream::Inherit;
        procSpec.out = Stream::Tee;
        procSpec.err = Stream::Tee;
    } else {
        procSpec.in = Stream::Null;
        procSpec.out = Stream::Capture;
        procSpec.err = Stream::Capture;
    }
    ProcessResult res = runProcess(procSpec);
    CapturedRun run;
    run.output = std::move(res.out);
    // Only the error depends on success: a failed command still returns its output, so the caller
    // can show both.
    if (!res.success())
        run.error = makeError(res.describe());
    return run;
}
