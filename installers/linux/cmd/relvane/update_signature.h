// The signature of a downloaded installer, fetched from the download address + ".minisig" (the offer's
// signature address); minisign_verify.h checks it.
#pragma once
#include "comum/error.h"

#include <cstddef>
#include <string>

// A signature file is four short lines; anything longer is not one.
inline constexpr std::size_t signatureSizeLimit = 4096;

// GET the signature address: its text, or why there is none (status 400 or more, no answer, too long).
Result<std::string> fetchSignature(const std::string& signatureURL);
