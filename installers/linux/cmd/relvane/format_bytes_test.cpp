/*
 * Checks formatBytes against a table with both sides of the KB and MB boundaries, negative counts
 * and the largest int64_t.
 */
#include "format_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

TEST(FormatBytes, Table) {
    struct Case {
        int64_t n;
        const char* text;
    };
    // The unit is chosen before rounding, so 1048575 stays in KB and rounds up to 1024.0.
    const Case cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {-1, "-1 B"},
        {-5000, "-5000 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {3355443, "3.2 MB"},
        {1125899906842624, "1.0 PB"},   // 1024^5
        {1000000000000000, "909.5 TB"}, // 10^15
        {std::numeric_limits<int64_t>::max(), "8.0 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatBytes(c.n), c.text) << c.n;
}
