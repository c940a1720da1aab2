// The icons that the command line names (--icon-source, --uninstaller-icon-source) are files that the
// user who started the installation controls (relvane's copies in /tmp), read here by root: only a
// regular PNG file of sensible size, reached with no link on its path, is copied; anything else is skipped
// with a warning.
#pragma once
#include "comum/error.h"

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t iconSizeLimit = 4 * 1024 * 1024;
inline constexpr std::string_view pngSignature = "\x89PNG\r\n\x1a\n";

// The icon's bytes, or why it is refused.
Result<std::string> lerIcone(const std::string& source);

// Copies the icon to `destination` (mode 0644, replaced through a rename). A refused or failed copy
// prints "  Aviso: ícone não copiado: <reason>" on standard error; returns whether it was copied.
bool copiarIcone(const std::string& source, const std::string& destination);
