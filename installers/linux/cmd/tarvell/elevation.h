#pragma once

// True when DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool temDisplay();

// Runs this same file again as root through "sudo" (or "pkexec" with a display) and exits with its status.
[[noreturn]] void reExecComSudo();
