/*
 * Stateless string helpers that work byte by byte and return new strings rather than views into
 * their input. splitString and formatText are thin fronts: the work is done in splitStringN and
 * formatTextV. validUtf8 stands apart, decoding each sequence to decide whether to copy or replace
 * it.
 */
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
    // Keeps room for the last piece: "a:b:c" with n = 2 yields "a", the loop stops, and "b:c" is
    // added whole. Empty input gives one empty piece.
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
    // Measuring uses up a va_list, so it runs on a copy and leaves args for the real formatting.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        // One byte more for the NUL that vsnprintf writes, cut off again afterwards.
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

std::string validUtf8(std::string_view s) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if (b >= 0x01 && b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only begin overlong forms. min is the smallest
        // value that needs len bytes.
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2, min = 0x80, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, min = 0x800, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, min = 0x10000, cp = b & 0x07;
        }
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // For example, ED A0 80 decodes to 0xD800, a surrogate, and is refused.
        ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += replacement;
            // Moves on by one byte only, so the next is judged afresh: a cut-off E2 82 gives two
            // replacements, and a valid character after a bad lead byte survives.
            ++i;
        }
    }
    return out;
}
