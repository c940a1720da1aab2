// The terms of use that the assistant shows before it installs or downloads anything.
#pragma once
#include <cstddef>
#include <string>

// A terms text is a few pages; a bigger file, or anything but a regular file, is not one.
inline constexpr std::size_t termsSizeLimit = 1 << 20;

// The terms as the screen will show them, made valid UTF-8; "" (no terms) when the path is empty, the
// file cannot be used (logged when something is there) or the text is blank. A blank text counts as
// none, as an empty file does: "Aceitar e continuar" under an empty pane would accept nothing.
std::string loadTermsText(const std::string& path);
