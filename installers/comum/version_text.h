// Version texts that arrive from the download server or a command line end up in file names, paths and
// URLs, so they are used only in a plain form.
#pragma once
#include <string_view>

// Letters, digits, ".", "-", "_" and "+", 1 to 64 characters, not starting with "." or "-".
bool isPlainVersion(std::string_view text);
