// The modes of the private Java runtime, whatever the archive or a file-creation mask made of them.
#pragma once
#include <string>

// Walks the runtime below `jreDir` (itself included) by descriptor, never following a link: directories
// 0755, programs in a "bin" directory and shared objects 0755, every other file 0644 plus the execute
// bits it already has. Each mode is set on the descriptor of what was opened; a link is left as it is
// (what it names inside the runtime gets its mode under its own name).
void ajustarPermissoesJre(const std::string& jreDir);
