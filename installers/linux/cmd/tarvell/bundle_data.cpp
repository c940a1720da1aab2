#include "bundle_data.h"

extern "C" const unsigned char quilmar_bundle_start[];
extern "C" const unsigned char quilmar_bundle_end[];

std::span<const unsigned char> bundleBytes() {
    return {quilmar_bundle_start, static_cast<std::size_t>(quilmar_bundle_end - quilmar_bundle_start)};
}
