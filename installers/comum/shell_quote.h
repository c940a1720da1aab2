#pragma once
#include <string>
#include <string_view>

// Encloses a value in single quotes for a shell command line; a single quote inside it becomes '\''.
std::string shellQuote(std::string_view value);
