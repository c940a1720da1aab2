/*
 * Writes by length and without a format string, so "%" and null bytes reach standard output
 * unchanged.
 */
#include "console.h"

#include <cstdio>

void printOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
