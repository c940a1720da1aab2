/*
 * Checks the two pure parts of the update check, the version comparison and relvane's argument
 * list, with fixed texts and neither network nor files.
 */
#include "update_check.h"

#include <gtest/gtest.h>

TEST(IsNewer, Table) {
    struct Case {
        std::string remote, installed;
        bool newer;
    };
    // The table pins the digits-only rule at its edges: texts without digits count as 0, leading
    // zeros vanish ("0004.6" and "46" are both 46), the snapshot test is case-sensitive, and
    // numbers past the 64-bit maximum become equal to it.
    const Case cases[] = {
        {"4.6.0", "4.5.1", true},
        {"4.5.1", "4.5.1", false},
        {"4.5.0", "4.5.1", false},
        {"4.10.0", "4.9.9", true}, // 4100 > 499
        {"4.9.9", "4.10.0", false},
        {"4.5.10", "4.6.0", true}, // 4510 > 460: digits run together
        {"4.5.1", "4.5.1-SNAPSHOT", true},
        {"4.5.1-SNAPSHOT", "4.5.1-SNAPSHOT", true}, // equal texts are filtered out before
        {"4.5.1", "4.5.1-snapshot", false},
        {"4.5.0", "4.5.1-SNAPSHOT", false},
        {"sem dígitos", "4.5.1", false},
        {"sem dígitos", "", false},
        {"", "SNAPSHOT", true},
        {"v4.6.0-rc2", "4.5.1", true}, // 4602
        {"123456789012345678901234567890", "4.5.1", true},
        // Both saturate at the largest signed 64-bit value.
        {"123456789012345678901234567890", "999999999999999999999999999999", false},
        {"123456789012345678901234567890", "999999999999999999999999999999-SNAPSHOT", true},
        {"9223372036854775807", "9223372036854775806", true},
        {"9223372036854775808", "9223372036854775807", false},
        {"0004.6", "46", false},
    };
    // EXPECT_EQ goes on after a failure, so one run shows every failing pair.
    for (const auto& c : cases)
        EXPECT_EQ(isNewer(c.remote, c.installed), c.newer) << c.remote << " vs " << c.installed;
}

TEST(RelvaneArguments, SevenWordsInOrder) {
    RelvaneValues v{.installedVersion = "4.5.1",
                    .remoteVersion = "4.6.0",
                    .baseURL = "https://h/downloads",
                    .home = "/home/ana",
                    .configPath = "/home/ana/.kovant/update_config.json"};
    std::vector<std::string> want = {
        "--current-version=4.5.1",
        "--new-version=4.6.0",
        "--download-url=https://h/downloads/4.6.0/Quilmar-Kovant-4.6.0-Linux-x86_64.bin",
        "--output-dir=/home/ana/Downloads",
        "--config-path=/home/ana/.kovant/update_config.json",
        "--installer-path=/home/ana/Downloads/Quilmar-Kovant-4.6.0-Linux-x86_64.bin",
        "--changelog-url=https://h/downloads/4.6.0/RELEASE_NOTES_4.6.0.md",
    };
    // Comparing whole vectors fixes the number and order of the words as well as their text. The
    // file name in installer-path must equal the one in download-url.
    EXPECT_EQ(relvaneArguments(v), want);
}
