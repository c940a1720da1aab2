#include "comum/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace {
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

std::string trimSpace(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> splitStringN(std::string_view s, std::string_view sep, size_t n) {
    std::vector<std::string> parts;
    if (n == 0)
        return parts;
    size_t start = 0;
    while (parts.size() + 1 < n) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos)
            break;
        parts.emplace_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
    parts.emplace_back(s.substr(start));
    return parts;
}

std::vector<std::string> splitString(std::string_view s, std::string_view sep) {
    return splitStringN(s, sep, static_cast<size_t>(-1));
}

std::string joinStrings(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += sep;
        out += parts[i];
    }
    return out;
}

bool containsText(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

std::string formatTextV(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, args);
        out.resize(static_cast<size_t>(n));
    }
    return out;
}

std::string formatText(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string out = formatTextV(fmt, ap);
    va_end(ap);
    return out;
}
