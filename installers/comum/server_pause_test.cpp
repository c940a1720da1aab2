#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/server_pause.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>

namespace {
constexpr std::time_t now = 1781000000; // 2026-06-09T10:13:20Z
constexpr std::time_t week = serverPauseCap;
} // namespace

TEST(ServerPause, RetryAfterValues) {
    struct Case {
        long status;
        std::string value;
        std::optional<std::time_t> want;
    };
    const Case cases[] = {
        {429, "120", now + 120},
        {503, " 3600 ", now + 3600},
        {503, "0", std::nullopt},                             // nothing to wait for
        {429, "99999999999999999999", now + week},            // capped, not overflowed
        {503, "1209600", now + week},                         // two weeks: capped at one
        {503, "Tue, 09 Jun 2026 11:13:20 GMT", now + 3600},   // IMF-fixdate
        {503, "Tuesday, 09-Jun-26 11:13:20 GMT", now + 3600}, // RFC 850
        {503, "Tue Jun  9 11:13:20 2026", now + 3600},        // asctime
        {503, "Mon, 08 Jun 2026 11:13:20 GMT", std::nullopt}, // in the past
        {503, "amanhã", std::nullopt},
        {503, "-5", std::nullopt},
        {503, "", std::nullopt},
        {500, "120", std::nullopt}, // only 429 and 503 ask for a pause
        {200, "120", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverPauseUntil(c.status, c.value, now), c.want) << c.status << " " << c.value;
}

TEST(ServerPause, StoredMomentHoldsUntilItPasses) {
    ScratchDir scratch("server-pause-test-");
    const std::string path = serverPausePath(scratch.path());
    EXPECT_EQ(path, scratch.path() + "/.kovant/update_retry_after");
    EXPECT_EQ(pendingServerPause(path, now), std::nullopt); // no file yet

    ASSERT_FALSE(saveServerPause(path, now + 600));
    EXPECT_EQ(pendingServerPause(path, now), now + 600);
    EXPECT_EQ(pendingServerPause(path, now + 600), std::nullopt);

    // A moment beyond the cap (a clock set back, a hand edit) and a damaged file are no pause.
    ASSERT_FALSE(saveServerPause(path, now + week + 1));
    EXPECT_EQ(pendingServerPause(path, now), std::nullopt);
    ASSERT_FALSE(writeFile(path, "depois", 0644));
    EXPECT_EQ(pendingServerPause(path, now), std::nullopt);
}
