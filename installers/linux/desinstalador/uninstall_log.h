// The uninstaller's log: ~/.kovant/uninstall.log, and also /var/log/kovant-signer-uninstall.log when
// running as root. Every line is "<local time> [uninstall] <message>"; failures are ignored.
#pragma once
#include <string>

// Appends a finished text unchanged: a "%" in it is never read as a format.
void logUninstallText(const std::string& message);

// Formats printf-style once, then appends the result as a finished text.
void logUninstall(const char* format, ...) __attribute__((format(printf, 1, 2)));

inline constexpr const char* kSystemUninstallLog = "/var/log/kovant-signer-uninstall.log";
