// The installed tree of the product, replaced as a whole: the bundle is unpacked into a new tree beside
// the installed one, which is made ready and then switched in at once.
#pragma once
#include "bundle_reader.h"
#include "comum/error.h"

#include <span>
#include <string>

// Installs the program's own bundle at `target`. On an error the earlier installation is as it was
// and the new tree is gone; the error's text is the reason (the extraction's, the disk's).
Error instalarArvore(const std::string& target);
// The same from any bundle bytes (the tests use it).
Error instalarArvoreDe(std::span<const unsigned char> bytes, const std::string& target,
                       InputPages pages = InputPages::Keep);
