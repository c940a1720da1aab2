// Removal of the selected installations and, once none is left, of the files they shared.
#pragma once
#include "detection.h"

#include <functional>
#include <string>
#include <vector>

// Whether items of this type are removed by deleting their file (the installer's link, stand-alone,
// portable and old-format files) rather than through a package manager.
bool removedByPath(const std::string& type);

// Removes the selected items (in the given order; an item may occur twice) and returns the lines
// the front end shows. Everything that needs administrator rights runs as one privileged batch, during
// which `whileWaiting` is called about every 100 ms (the window keeps its progress bar moving).
std::vector<std::string> uninstallItems(const std::vector<InstallItem>& selected,
                                        const std::function<void()>& whileWaiting = {});

// The detected items that are not the same installation as any selected one.
std::vector<InstallItem> remaining(const std::vector<InstallItem>& detected,
                                   const std::vector<InstallItem>& selected);

// The shell lines that remove the shared system files: menu entries, icons, the launcher link, the
// installed tree and our line in /etc/hosts.
std::vector<std::string> systemCleanupCmds();

// The user's menu entries, desktop shortcuts and icon below `home`, in removal order.
std::vector<std::string> userFiles(const std::string& home);

struct UserFilesRemoval {
    std::vector<std::string> removed;
    std::vector<std::string> failures; // each removal that failed, with its cause
};
// Deletes those of `userFiles` that exist, never through a link on the way.
UserFilesRemoval removeUserFiles(const std::string& home);
