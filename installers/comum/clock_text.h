// Time texts: log lines use local "YYYY-MM-DD HH:MM:SS", time stamps RFC 3339 in local time.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

std::string logTimestamp(std::time_t t);
std::string logTimestampNow();
// "2026-12-17T10:55:49-03:00", or with "Z" when the local zone is UTC.
std::string rfc3339Local(std::time_t t);
std::string rfc3339Now();
// Seconds since the epoch of an RFC 3339 text (fractions of a second allowed and dropped); only a
// moment of the years 0000 to 9999 in UTC, the ones that can be written back.
std::optional<std::time_t> parseRfc3339(std::string_view text);
