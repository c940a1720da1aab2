// The bundle compiled into the program as one byte array.
#pragma once
#include <cstddef>
#include <span>

std::span<const unsigned char> bundleBytes();

// Below this length the bundle is a development placeholder.
inline constexpr std::size_t minimumBundleSize = 64;
