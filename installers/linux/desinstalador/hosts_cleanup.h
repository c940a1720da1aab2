// Removal of the installer's loopback entry from a hosts file, without touching any other line.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The sed program (GNU sed, -z -E: the whole file is one pattern space) that removes one line that is
// exactly the installer's entry (127.0.0.1, a tab, `hostName`): the last one written as the installer
// writes it, with the empty line just above it, else the last copy. An entry at the end of the file right
// after a non-empty line is one that the installer put after a file without a final new line: that new
// line goes too, so the file comes back byte for byte.
std::vector<std::string> hostsSedProgram(std::string_view hostName);

// The shell line that applies the program to `hostsPath` and replaces the file durably (a linked hosts
// file stays a link and its target is replaced; owner and mode stay), or nothing when `hostsText` holds
// no line that is exactly the installer's entry. Its status is that of the rewrite.
std::optional<std::string> hostsCleanupCmd(std::string_view hostsText, std::string_view hostName,
                                           const std::string& hostsPath);

// What the uninstaller does with the hosts file. The entry goes only when the installer's record
// (`recordText`, nothing when there is no record) says that it added it; an administrator's identical
// line, and the line of an installation made before the record existed, stay.
struct HostsCleanup {
    std::optional<std::string> command;
    std::vector<std::string> keptLines; // the lines naming the host that stay, for the log
};
HostsCleanup planHostsCleanup(std::string_view hostsText, const std::optional<std::string>& recordText,
                              std::string_view hostName, const std::string& hostsPath);
