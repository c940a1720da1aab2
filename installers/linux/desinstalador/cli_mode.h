// The program-wide choice between the terminal dialogue and the window, made once at start (main.cpp).
#pragma once

// True in terminal mode: commands run by the uninstaller then share its terminal.
extern bool cliMode;
