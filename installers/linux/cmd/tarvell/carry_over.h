// What the installed tree holds beyond the bundle (the plugins in lib/plugins, the uninstaller's
// script, whatever an administrator put there) is taken into the new tree before it replaces the
// installed one.
#pragma once
#include "comum/error.h"

#include <string>
#include <vector>

// Recreates below `novo` every entry of `atual` that `novo` lacks: directories with their mode and
// owner, files as hard links to the same content (copied where no link can be made), symbolic links
// with their text, FIFOs and device nodes as they are. Where both trees hold a path, the new tree's
// entry wins; the earlier JARs of lib stay behind, as the new version replaces them. A directory that
// something is mounted on (another disk, a directory bound from elsewhere) is recreated empty. `atual` is
// never changed.
Error levarConteudoLocal(const std::string& atual, const std::string& novo);
// The same for the top-level entries `nomes` only (those that a switch entry by entry replaces; the
// others stay where they are).
Error levarConteudoDasEntradas(const std::string& atual, const std::string& novo,
                               const std::vector<std::string>& nomes);
