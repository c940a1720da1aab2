// Removal of the local service host name from a hosts file, without touching any other mapping.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The sed program (as separate -e pieces, GNU sed with -E) that removes `hostName` where it stands
// as a whole host field, matched literally: a line whose only host it is goes away, together with
// the empty line just above it that the installer writes before its entry; on a line that maps other
// names too, only that field goes. Comments and every other line stay as they are.
std::vector<std::string> hostsSedProgram(std::string_view hostName);

// The shell line that applies the program to `hostsPath` in place, or nothing when `hostsText` does
// not mention the name (or the name cannot be a host name).
std::optional<std::string> hostsCleanupCmd(std::string_view hostsText, std::string_view hostName,
                                           const std::string& hostsPath);
