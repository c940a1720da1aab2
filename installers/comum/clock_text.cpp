#include "comum/clock_text.h"

#include <cstdio>

std::string logTimestamp(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string logTimestampNow() {
    return logTimestamp(std::time(nullptr));
}

namespace {
// RFC 3339 names the years 0000 to 9999, always with four digits.
constexpr int kFirstYear = 0;
constexpr int kLastYear = 9999;

bool yearFits(const std::tm& tm) {
    const long year = tm.tm_year + 1900L;
    return year >= kFirstYear && year <= kLastYear;
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}
} // namespace

std::string rfc3339Local(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // RFC 3339 offsets are whole minutes; a zone whose offset has seconds (the local mean time of
    // older dates) is written in UTC, so that the text still names the same moment. So is a moment
    // whose local year the format cannot hold while its UTC year fits.
    if (tm.tm_gmtoff % 60 != 0 || !yearFits(tm))
        ::gmtime_r(&t, &tm);
    // Not strftime's %Y: it writes the year 226 as "226", which no reader takes.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04ld-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900L, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out = buf;
    long off = tm.tm_gmtoff;
    if (off == 0)
        return out + "Z";
    char sign = off < 0 ? '-' : '+';
    if (off < 0)
        off = -off;
    char zone[40];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    return out + zone;
}

std::string rfc3339Now() {
    return rfc3339Local(std::time(nullptr));
}

std::optional<std::time_t> parseRfc3339(std::string_view s) {
    int Y, M, D, h, m, sec;
    if (!digits(s, 0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
        !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 60)
        return std::nullopt;
    size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9')
            ++pos;
        if (pos == start)
            return std::nullopt;
    }
    long offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = Y - 1900;
    tm.tm_mon = M - 1;
    tm.tm_mday = D;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = sec;
    const std::time_t moment = ::timegm(&tm) - offset;
    // An offset can carry the first and last days out of the years that the format names; such a moment
    // could never be written back, so it is not taken as one.
    std::tm utc{};
    if (!::gmtime_r(&moment, &utc) || !yearFits(utc))
        return std::nullopt;
    return moment;
}
