// Unpacking the bundle into the target directory.
#pragma once
#include "bundle_reader.h"
#include "comum/error.h"

#include <cstddef>
#include <span>
#include <string>

// Unpacks every entry below `target`, streaming; progress on standard error every 50 entries.
Error extrairBundle(const std::string& target);
// The same over any bundle bytes (tests and the benchmark use it).
Error extrairBundleDe(std::span<const unsigned char> bytes, const std::string& target,
                      InputPages pages = InputPages::Keep);

// Reads the whole source file and replaces the destination with it durably (mode 0644); the error of
// either side.
Error copiador(const std::string& source, const std::string& destination);
