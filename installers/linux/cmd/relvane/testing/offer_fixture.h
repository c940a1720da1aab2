// Offers for tests, made through the same checks as at start-up.
#pragma once
#include "update_offer.h"

#include <string_view>

namespace screen_test {

// A version the test knows to be plain.
inline PlainVersion version(std::string_view text) {
    return PlainVersion::parse(text).value();
}

// The offer that start-up makes from these options (which must carry a plain --new-version).
inline UpdateOffer offerFrom(const RelvaneOptions& options) {
    return checkUpdateOffer(options).offer.value();
}

} // namespace screen_test
