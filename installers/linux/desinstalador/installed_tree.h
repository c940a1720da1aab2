// Removal of the installed tree by the privileged batch: the installed uninstaller, run by root, removes
// it with the one tree remover, which leaves bind mounts and other file systems inside it alone.
#pragma once
#include <string>
#include <string_view>

// The option that runs the removal instead of the window or the dialogue.
inline constexpr std::string_view removeInstalledTreeOption = "--remover-arvore-instalada";

// The batch line. It runs the installed uninstaller only when it is root's, writable by no one else and
// knows the option (an older one would open its dialogue as root); otherwise the shell form of
// guarded_removal.h, which keeps the tree whole when a mount lies inside it.
std::string installedTreeRemovalCmd();

// The option's work: removes the installed tree, prints and logs what remains, and gives the exit
// status (0 only when nothing remains).
int removeInstalledTree();
