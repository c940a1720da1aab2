// The bundle carried by the installer file, mapped from that file on first use.
#pragma once
#include "comum/error.h"

#include <cstddef>
#include <span>

// An error when the running installer's file is incomplete (shorter than its own headers say) or cannot
// be read; the bundle is then empty.
Error verificarArquivoInstalador();

std::span<const unsigned char> bundleBytes();

// Below this length the bundle is a development placeholder.
inline constexpr std::size_t minimumBundleSize = 64;
