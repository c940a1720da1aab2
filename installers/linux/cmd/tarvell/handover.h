// The graphical hand-over: relvane and the files it needs are unpacked into a private temporary
// directory and relvane runs the installation screens.
#pragma once
#include "comum/error.h"
#include "comum/temp_path.h"

#include <functional>
#include <string>
#include <vector>

// The bundle members relvane needs, in the order they are looked for.
extern const std::vector<std::string> handoverMembers;

// Unpacks the top-level members named in `wanted` into a new "kovant-installer-*" directory (mode 0700),
// which is removed with everything in it when its owner goes.
Result<TempPath> extractFilesToTmp(const std::vector<std::string>& wanted);

// 0: relvane installed; c > 0: relvane's exit status; -1: no graphical installation, relvane ended by a
// signal or unable to open a display (the caller goes on in the terminal).
int launchInstallGUI();
