// The loopback line of the local service host name in /etc/hosts.
#pragma once
#include <string>

// "\n127.0.0.1\t<host>\n": on a line of its own whether or not the file ends with a new line.
std::string linhaHosts();
// Appends the line to /etc/hosts unless an entry there already maps the host name; reports on the
// console. Once the line is written whole, the installer records that it added it (layout
// `hostsEntryRecord`), so that the uninstaller removes that line and never an administrator's.
void configurarHosts();
// The same on other files (tests).
void configurarHostsEm(const std::string& hostsPath, const std::string& recordPath);
