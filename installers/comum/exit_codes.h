// Exit codes that one program reads from another (relvane's, read by tarvell; the option parser's, read
// by every caller), named once for both sides.
#pragma once

enum class ExitCode : int {
    // The work is done: installed, the update chosen (without autonomy), or the window closed.
    Success = 0,
    // Cancelled, refused or not completed; tarvell reports it as the user's cancellation.
    Cancelled = 1,
    // A required option is missing (before any window).
    MissingOption = 1,
    // "Agora não" with the snooze box checked, in update mode without autonomy.
    Snoozed = 2,
    // An option that is not defined (the option parser).
    UnknownOption = 2,
    // relvane could not open its window (no display, or one it may not use: a stale DISPLAY after ssh,
    // sudo without access to the X server). The installer takes it as "graphical installation not
    // available" and goes on in the terminal. EX_UNAVAILABLE of sysexits.h; no screen ends with it.
    NoDisplay = 69,
};

constexpr int exitStatus(ExitCode code) {
    return static_cast<int>(code);
}
