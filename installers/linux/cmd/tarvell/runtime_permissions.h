// The modes of the private Java runtime, whatever the archive or a file-creation mask made of them.
#pragma once
#include <string>

// Walks the runtime below `jreDir` (itself included) without following links: directories 0755,
// programs in a "bin" directory and shared objects 0755, every other file 0644 plus the execute bits
// it already has. A link's target gets the mode that the link's name calls for.
void ajustarPermissoesJre(const std::string& jreDir);
