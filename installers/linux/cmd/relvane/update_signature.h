// The signature of a downloaded installer: fetched from the download address + ".minisig" and checked
// against the public key built into this program.
#pragma once
#include "comum/error.h"

#include <cstddef>
#include <string>

// A signature file is four short lines; anything longer is not one.
inline constexpr std::size_t signatureSizeLimit = 4096;

// GET <downloadURL>.minisig: its text, or why there is none (status 400 or more, no answer, too long).
Result<std::string> fetchSignature(const std::string& downloadURL);

// Checks the file at `path` with `signatureText` and the public key (settings::updatePublicKey, which
// may be empty: then every check fails); the signed trusted comment must name
// "Quilmar-Kovant-<newVersion>-Linux-x86_64.bin".
Error verifyDownloadedInstaller(const std::string& path, const std::string& signatureText,
                                const std::string& newVersion, const std::string& publicKey);
