#include "comum/files.h"

#include <gtest/gtest.h>

namespace {

// The cap holds on what is read, not on the size that the file reports when it is opened: files of
// /proc and /sys report 0 and hold more.
TEST(ReadFileLimited, TheCapHoldsOnWhatIsReadWhateverTheReportedSize) {
    const std::string path = "/proc/self/maps"; // size 0, several lines
    bool truncated = false;
    auto whole = readFileLimited(path, 1 << 20, truncated);
    ASSERT_TRUE(whole.ok()) << whole.error.message;
    ASSERT_GT(whole.value.size(), 64u);
    EXPECT_FALSE(truncated);

    auto capped = readFileLimited(path, 64, truncated);
    ASSERT_TRUE(capped.ok()) << capped.error.message;
    EXPECT_EQ(capped.value.size(), 64u);
    EXPECT_TRUE(truncated);
}

} // namespace
