// Verbose mode's console: standard output, flushed at once so that it keeps its place among the output of
// the programs the launcher starts.
#pragma once
#include <string>

void printOut(const std::string& text);
