// The graphical hand-over: relvane and the files it needs are unpacked into a private temporary
// directory and relvane runs the installation screens.
#pragma once
#include "comum/error.h"

#include <functional>
#include <string>
#include <vector>

// The bundle members relvane needs, in the order they are looked for.
extern const std::vector<std::string> handoverMembers;

struct TmpExtraction {
    std::string dir;                       // empty on failure
    std::function<void()> cleanup = [] {}; // deletes the directory with everything in it
};

// Unpacks the top-level members named in `wanted` into a new "kovant-installer-*" directory.
Result<TmpExtraction> extractFilesToTmp(const std::vector<std::string>& wanted);

// 0: relvane installed; c > 0: relvane's exit status; -1: no graphical installation, relvane ended by a
// signal or unable to open a display (the caller goes on in the terminal).
int launchInstallGUI();
