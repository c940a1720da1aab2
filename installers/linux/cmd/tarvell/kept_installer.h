// The installer file an installation came from, kept in `layout::keptInstallerDir` so that a later
// update can be downloaded as a delta against it. One file is kept: the installed version's.
#pragma once
#include "comum/error.h"

#include <string>

// Copies `source` as `name` into `dir` (made 0755 when missing), root's and 0644: through a temporary
// file in `dir`, synced, renamed and the directory synced, so that a power loss leaves either the
// earlier kept file or the new one. Then the other installer files in `dir` are removed.
Error guardarInstalador(const std::string& source, const std::string& dir, const std::string& name);
