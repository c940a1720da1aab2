// Exit codes that one program reads from another, named once for both sides.
#pragma once

namespace exit_code {
// relvane could not open its window (no display, or one it may not use: a stale DISPLAY after ssh, sudo
// without access to the X server). The installer takes it as "graphical installation not available"
// and goes on in the terminal. EX_UNAVAILABLE of sysexits.h; no screen ends with it.
inline constexpr int noDisplay = 69;
} // namespace exit_code
