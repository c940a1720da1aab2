// Starting the application with the desktop session: the terminal question and the autostart entries.
#pragma once
#include "real_user.h"

#include <chrono>
#include <istream>
#include <optional>
#include <string>

// Lines longer than this count as a read error.
inline constexpr size_t kMaxAnswerLine = 64 * 1024;

// Reads one line from `in` in a background task and waits for it at most `timeout`. The answer comes
// normalised (trimmed, lower-cased); none arrives at end of input, on a read error, or in time. A task
// still reading when the time is up is left behind and ends with the process, so `in` must live as long
// as the process does (std::cin).
std::optional<std::string> aguardarResposta(std::istream& in, std::chrono::milliseconds timeout);

// Asks whether the application starts with the session (yes after 10 seconds) and, unless declined,
// writes the system entry and, when the home is known, the user's own (as the user). True when enabled.
bool configurarAutostart(const RealUser& user);
