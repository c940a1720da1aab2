#include "format_bytes.h"

#include <charconv>

std::string formatBytes(int64_t n) {
    if (n < 1024)
        return std::to_string(n) + " B";
    int64_t divisor = 1024;
    int unit = 0;
    for (int64_t q = n / 1024; q >= 1024; q /= 1024) {
        divisor *= 1024;
        unit++;
    }
    // to_chars, unlike printf, never takes the locale's decimal comma (GTK sets the locale).
    char digits[64];
    auto res =
        std::to_chars(digits, digits + sizeof digits, static_cast<double>(n) / static_cast<double>(divisor),
                      std::chars_format::fixed, 1);
    return std::string(digits, res.ptr) + " " + "KMGTPE"[unit] + "B";
}
