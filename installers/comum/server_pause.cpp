/*
 * Works out how long a server has asked its clients to stay away, and keeps that moment in a file
 * under the home directory. serverPauseUntil turns a 429 or 503 status and its Retry-After value
 * into a moment no later than now plus serverPauseCap. saveServerPause stores it, and
 * pendingServerPause reads it back and applies the same bounds.
 */
#include "comum/server_pause.h"

#include "comum/clock_text.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "comum/user_log.h"

#include <clocale>
#include <cstring>
#include <ctime>

namespace {

constexpr long kTooManyRequests = 429;
constexpr long kServiceUnavailable = 503;
constexpr std::size_t kPauseFileLimit = 256;

// The three date forms of HTTP, read in the C locale's English names.
std::optional<std::time_t> httpDate(const std::string& text) {
    static const char* const formats[] = {
        "%a, %d %b %Y %H:%M:%S GMT", // IMF-fixdate
        "%A, %d-%b-%y %H:%M:%S GMT", // RFC 850
        "%a %b %d %H:%M:%S %Y",      // asctime
    };
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c == static_cast<locale_t>(nullptr))
        return std::nullopt;
    // strptime takes day and month names from the current locale. uselocale changes it for this
    // thread only, and the old one must be back before the new one is freed.
    locale_t old = uselocale(c);
    std::optional<std::time_t> out;
    for (const char* f : formats) {
        struct tm tm {};
        const char* end = strptime(text.c_str(), f, &tm);
        // The format must use up the whole text; a match that leaves characters over is rejected.
        if (end != nullptr && *end == '\0') {
            out = timegm(&tm);
            break;
        }
    }
    uselocale(old);
    freelocale(c);
    return out;
}

} // namespace

std::optional<std::time_t> retryAfterMoment(std::string_view value, std::time_t now) {
    const std::string text = trimSpace(value);
    if (text.empty())
        return std::nullopt;
    // A count of seconds: "120" gives now + 120. Ten digits or more give a moment just past the
    // cap, which serverPauseUntil cuts back.
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        // Anything past the cap is capped later; this only keeps the sum from overflowing.
        if (text.size() > 9)
            return now + serverPauseCap + 1;
        return now + static_cast<std::time_t>(std::stol(text));
    }
    return httpDate(text);
}

std::optional<std::time_t> serverPauseUntil(long status, std::string_view retryAfter, std::time_t now) {
    if (status != kTooManyRequests && status != kServiceUnavailable)
        return std::nullopt;
    std::optional<std::time_t> until = retryAfterMoment(retryAfter, now);
    // A moment already reached, such as from "0", means no pause.
    if (!until || *until <= now)
        return std::nullopt;
    return std::min(*until, now + serverPauseCap);
}

std::string serverPausePath(const std::string& home) {
    return joinPath(joinPath(home, layout::kovantDir), serverPauseName);
}

std::optional<std::time_t> pendingServerPause(const std::string& path, std::time_t now) {
    auto text = readRegularFile(path, kPauseFileLimit, LinksRefused::InEveryComponent);
    if (!text.ok())
        return std::nullopt;
    std::optional<std::time_t> until = parseRfc3339(trimSpace(text.value));
    // A moment beyond the cap is ignored, not shortened, so a damaged file or a clock set back
    // cannot cause an overlong pause.
    if (!until || *until <= now || *until > now + serverPauseCap)
        return std::nullopt;
    return until;
}

Error saveServerPause(const std::string& path, std::time_t until) {
    return replaceUserFile(path, rfc3339Local(until) + "\n", 0644);
}
