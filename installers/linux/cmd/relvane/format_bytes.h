// Byte counts as the download screen shows them: "512 B", "1.5 KB", "3.2 MB".
#pragma once
#include <cstdint>
#include <string>

// Below 1024 (negative counts included) "%d B"; otherwise one decimal and the unit of the largest
// power of 1024 not above the count, always with a decimal point whatever the locale.
std::string formatBytes(int64_t n);
