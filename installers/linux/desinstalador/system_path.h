#pragma once
#include <string_view>

// Whether a path lies in a system directory, so that removing it needs the privileged batch. A test
// on the text only: nothing is resolved.
bool isSystemPath(std::string_view path);
