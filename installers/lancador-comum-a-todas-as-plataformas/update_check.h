// The update check at every start: ask the download server for the current version and, when it is newer
// and not snoozed, start relvane beside the signer. It never stops the signer's start.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <vector>

inline constexpr std::size_t versionFileLimit = 4096;

// Runs the whole check; `verbose` is accepted and not used.
void checkUpdates(const std::string& appDir, const std::string& installedVersion, bool verbose);

// The version file's content, trimmed, or "" for no version: failure, time-out (5 s for the whole
// exchange), a status other than 200, a body over 4 KiB, or a text that is not a plain version.
std::string fetchRemoteVersion(const std::string& url);
// The same, with the pause that an overloaded server asked for (429 or 503 with "Retry-After").
struct VersionAnswer {
    std::string version;
    std::optional<std::time_t> pauseUntil;
};
VersionAnswer fetchVersionAnswer(const std::string& url, std::time_t now);
// The version that a version file's body names: trimmed, and "" unless it is a plain version.
std::string versionFromServerText(const std::string& body);

// Compares only the digits run together (saturating at the largest signed 64-bit value); an equal
// number counts as newer when the installed text contains "SNAPSHOT".
bool isNewer(const std::string& remote, const std::string& installed);

// "relvane" in the application directory, else the installed one, else "".
std::string locateRelvane(const std::string& appDir);

struct RelvaneValues {
    std::string installedVersion;
    std::string remoteVersion;
    std::string baseURL;
    std::string home;
    std::string configPath;
};
// The seven "--name=value" words, in relvane's order.
std::vector<std::string> relvaneArguments(const RelvaneValues& v);
