// The update preferences file "~/.kovant/update_config.json": written by relvane after the user's choice
// in the update notification, read by the launcher before it offers an update. No lock: the writer
// replaces the content in one write, and a reader that meets damaged content uses the defaults.
#pragma once
#include "comum/error.h"

#include <cstddef>
#include <ctime>
#include <functional>
#include <map>
#include <string>

struct updateConfig {
    bool AlwaysUpdate = false; // "always_update": offer every newer version, snoozes ignored
    // "snoozed_versions": offered version -> moment of the snooze, RFC 3339 at second precision
    std::map<std::string, std::string> SnoozedVersions;
};
using config = updateConfig; // relvane's name for the same record

inline constexpr std::time_t snoozeSeconds = 30L * 24 * 60 * 60;
// A real preferences file is a few hundred bytes; more, or anything but a regular file, is not read.
inline constexpr std::size_t updateConfigSizeLimit = 64 * 1024;

// home + "/.kovant/update_config.json"
std::string updateConfigPath(const std::string& home);

// Defaults when the file is missing, unreadable or not JSON; a member of the wrong type keeps its default
// while the other member is still taken; other keys are ignored. The file is read only when it is a
// regular file (not a link, a FIFO or a device), reached with no link on the way, of at most
// updateConfigSizeLimit bytes.
updateConfig loadUpdateConfig(const std::string& path);
// The same record (`value`, defaults when refused), with the reason when a file at the path was not
// used, for the caller's log. A missing file is no refusal.
Result<updateConfig> readUpdateConfig(const std::string& path);
inline updateConfig loadConfig(const std::string& path) {
    return loadUpdateConfig(path);
}
updateConfig decodeUpdateConfig(const std::string& text);

// The file's exact form: two-space indent, snoozes sorted by key, "snoozed_versions" only when not
// empty, no line break after the closing brace.
std::string encodeUpdateConfig(bool alwaysUpdate, const std::map<std::string, std::string>& snoozes);
// What became of a read-change-write of the file, for the caller's log.
struct UpdateConfigChange {
    Error readRefusal; // a file at the path was not used; the change started from the defaults
    Error writeError;  // the file was not written
};
// Reads the file, applies `change` and writes it back (directory 0755, file 0644, through a temporary file
// and a rename, with no link on the way: comum/user_log.h); failures are reported. A root process does all of
// it as the account that owns the home holding the file (ownerOfUserPath), so that nothing planted there
// turns it into a root read or write; root's own home is written by root, with the same care.
UpdateConfigChange changeUpdateConfig(const std::string& path,
                                      const std::function<void(updateConfig&)>& change);

// Sets the version's snooze to the current local time, replacing an earlier one.
void saveSnooze(const std::string& version, updateConfig& cfg);
void saveSnoozeAt(const std::string& version, updateConfig& cfg, std::time_t when);

// Whether an offer of `version` is suppressed at `now`: never with AlwaysUpdate; otherwise when its
// snooze parses and is less than 30 days old (a moment in the future counts as less).
bool isSnoozed(const updateConfig& cfg, const std::string& version, std::time_t now);
