// Ending the program at once with an exit code, as the screens' buttons do. Tests replace the
// ending with a recorder so that they can observe the code and go on.
#pragma once
#include "comum/exit_codes.h"

#include <functional>

// Ends the process with `code` (or hands the code to the hook that tests installed). Callers return
// right after calling it.
void exitProgram(ExitCode code);

// Installs a replacement for the real exit (an empty function restores it).
void setExitHook(std::function<void(int)> hook);
