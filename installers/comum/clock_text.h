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
// Seconds since the epoch of an RFC 3339 text (fractions of a second allowed and dropped).
std::optional<std::time_t> parseRfc3339(std::string_view text);
