// The loopback entry of the local service host name in a hosts file: how the installer recognises a
// name that is already mapped and how the uninstaller tells its own line from an administrator's.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// The line that the installer writes, without its line ends: "127.0.0.1", a tab, the name.
std::string hostsEntryLine(std::string_view host);

// The line maps `host`: the name is one of the host fields (after the address) of the part before any
// "#", compared without regard to ASCII case as the resolver does. "my.<host>", "<host>.example" and a
// commented-out entry do not count.
bool lineMapsHost(std::string_view line, std::string_view host);
// Some line of the text maps `host`.
bool hostsMapsHost(std::string_view text, std::string_view host);

// The text of the installer's record that it added the entry: the entry line and a new line.
std::string hostsEntryRecordText(std::string_view host);
// The record says that the installer added the entry of `host`.
bool recordSaysEntryAdded(std::string_view recordText, std::string_view host);

// The lines of the text that mention `host` anywhere (comments included).
std::vector<std::string> linesNamingHost(std::string_view text, std::string_view host);
// The same except those that are exactly the installer's entry.
std::vector<std::string> otherLinesNamingHost(std::string_view text, std::string_view host);
