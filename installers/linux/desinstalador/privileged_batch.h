#pragma once
#include "run_capture.h"

#include <string>
#include <vector>

// The script handed to the privilege tool: the lines, which check their own steps (see batchLines).
std::string privilegedScript(const std::vector<std::string>& shellCmds);

// Runs every line as one script through one privilege request: pkexec, else sudo, else bash with the
// uninstaller's own rights. An empty list runs nothing. A refused authentication and a script that
// ends with a failure both come back as the error. `whileWaiting` is called about every 100 ms while the
// batch runs.
CapturedRun runPrivilegedBatch(const std::vector<std::string>& shellCmds,
                               const std::function<void()>& whileWaiting = {});
