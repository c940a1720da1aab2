// Which shared libraries a program would fail to load, so that whoever starts it can name them in a
// message of its own instead of leaving the user the dynamic loader's error.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The libraries that the dynamic loader cannot find for the program ("libgtk-3.so.0"), in the loader's
// order. Asked of the loader in its listing mode, which maps the libraries and runs none of the
// program's code. Empty when everything resolves, and also when the program cannot be asked: starting
// it will then report its own failure.
std::vector<std::string> missingLibraries(const std::string& program);

// The names on the "name => not found" lines of the loader's listing.
std::vector<std::string> notFoundInLoaderListing(std::string_view listing);
