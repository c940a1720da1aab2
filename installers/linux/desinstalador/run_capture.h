#pragma once
#include "comum/error.h"

#include <functional>
#include <string>
#include <vector>

struct CapturedRun {
    std::string output; // standard output and standard error, interleaved in the order written
    Error error;        // empty when the command started and exited with status 0
};

// Runs the command to its end, without time-out. In terminal mode (`cliMode`) the command also writes
// to the uninstaller's own streams and reads its standard input; otherwise nothing reaches the
// terminal and its standard input is empty. `whileWaiting`, when given, is called about every 100 ms
// until the command ends.
CapturedRun runCmdCapture(const std::vector<std::string>& argv,
                          const std::function<void()>& whileWaiting = {});
