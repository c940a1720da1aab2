// A server that is overloaded answers 429 or 503 with "Retry-After" (seconds, or an HTTP date). The
// launcher then asks nothing until that moment, so that a thousand desktops started at eight do not
// keep hammering it; the moment is kept in a file of its own beside the update preferences, and a week
// is the most a server can ask for.
#pragma once
#include "comum/error.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::time_t serverPauseCap = 7L * 24 * 60 * 60;
inline constexpr std::string_view serverPauseName = "update_retry_after";

// The moment a "Retry-After" value names: a count of seconds after `now`, or an HTTP date
// ("Sun, 06 Nov 1994 08:49:37 GMT", or the obsolete RFC 850 and asctime forms). nullopt when it is
// neither.
std::optional<std::time_t> retryAfterMoment(std::string_view value, std::time_t now);

// Until when the answer asks the client to wait: only for 429 and 503 with a "Retry-After" in the
// future, and never further than `now` + a week.
std::optional<std::time_t> serverPauseUntil(long status, std::string_view retryAfter, std::time_t now);

// home + "/.kovant/update_retry_after"
std::string serverPausePath(const std::string& home);
// The stored moment while it is still ahead of `now`; a file that is missing, unreadable (a link on the
// way included), not a moment, or further than a week ahead (a clock set back, a hand edit) counts as no
// pause.
std::optional<std::time_t> pendingServerPause(const std::string& path, std::time_t now);
// Stores the moment (RFC 3339, written beside and renamed over the old file, by the home's owner and with
// no link on the way: comum/user_log.h).
Error saveServerPause(const std::string& path, std::time_t until);
