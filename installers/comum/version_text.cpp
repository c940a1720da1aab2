/*
 * Tests a version text byte by byte against a fixed ASCII set and wraps it when it passes; the
 * constructor is private, so parse is the only way from text to a PlainVersion.
 */
#include "comum/version_text.h"

namespace {
constexpr std::size_t maxVersionLength = 64;

bool plainChar(char c) {
    // Explicit ranges do not depend on the locale, and the bytes of a letter such as "é" fall
    // outside them.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == '+';
}
} // namespace

bool isPlainVersion(std::string_view text) {
    if (text.empty() || text.size() > maxVersionLength || text[0] == '.' || text[0] == '-')
        return false;
    for (char c : text)
        if (!plainChar(c))
            return false;
    return true;
}

std::optional<PlainVersion> PlainVersion::parse(std::string_view text) {
    if (!isPlainVersion(text))
        return std::nullopt;
    return PlainVersion(text);
}
