// Small text helpers used by every program.
#pragma once
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

std::string trimSpace(std::string_view s);
std::string toLowerAscii(std::string_view s);
std::vector<std::string> splitString(std::string_view s, std::string_view sep);
// Splits into at most n pieces (the last keeps the rest), as for "a:b:c" with n = 2.
std::vector<std::string> splitStringN(std::string_view s, std::string_view sep, size_t n);
std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep);
bool containsText(std::string_view haystack, std::string_view needle);
// printf-style formatting into a std::string.
std::string formatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same for a caller that takes the arguments itself; `args` is consumed.
std::string formatTextV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));
// The text as valid UTF-8 for a window toolkit: every byte that does not begin a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included), and every NUL, becomes U+FFFD.
std::string validUtf8(std::string_view s);
