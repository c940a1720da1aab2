// The installer file's own check: a damaged or mixed-up file is refused before anything changes.
//
// The build appends a seal to the linked program (cmake/seal-installer.sh): the version that the file is,
// in a field of `seloTamanhoVersao` bytes padded with NULs, then the XXH3-128 of every byte before the
// hash (program, bundle and version; big-endian, as xxhsum prints it), then `seloMarca`. The seal finds
// damage (a cut download, a flipped bit, a part from another build); deliberate changes are the
// signature's matter, which the assistant checks before it runs a downloaded installer, so the hash need
// not be a cryptographic one: this one costs milliseconds at every start. The bundle records its own version
// in a skippable Zstandard frame at its start (cmake/assemble-bundle.sh).
#pragma once
#include "comum/error.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

inline constexpr std::string_view seloMarca = "QKSELO02";
inline constexpr std::size_t seloTamanhoVersao = 32;
inline constexpr std::size_t seloTamanhoHash = 16;
inline constexpr std::size_t seloTamanho = seloTamanhoVersao + seloTamanhoHash + seloMarca.size();

// The seal at the end of the file `fd`: present, its hash that of the bytes before it, its version
// `versao`. The error says which.
Error verificarSelo(int fd, std::string_view versao);

// The version that the bundle's first frame records; empty when it records none.
std::string versaoDoBundle(std::span<const unsigned char> bytes);

// The running installer's own file: its seal, for `versao`.
Error verificarSeloDoInstalador(std::string_view versao);
// The running installer's bundle records `versao`.
Error verificarVersaoDoBundle(std::string_view versao);
