/*
 * Checks the update preferences from JSON text to the file on disk and the snooze rule. Tables of
 * cases drive decoding, far-off years and snooze ages; the other tests work on files in a scratch
 * directory or on fixed moments. Tests that compare local times set TZ themselves and clear it at
 * the end, because the zone is shared by the whole process. The last test needs root and is
 * skipped otherwise, as it checks under which account the file is written.
 */
#include "comum/clock_text.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"
#include "comum/update_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::time_t day = 24 * 60 * 60;

constexpr const char* kScratchPrefix = "update-config-test-";

mode_t modeOf(const std::string& path) {
    // Zeroed first, so a failed stat gives mode 0, which matches none of the expected modes.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
    return st.st_mode & 07777;
}

} // namespace

TEST(UpdateConfig, Decode) {
    using Snoozes = std::map<std::string, std::string>;
    struct Case {
        std::string name;
        std::string text;
        bool always;
        Snoozes snoozes;
    };
    // Two kinds of damage are told apart. Text that does not parse loses everything: in "cut
    // short" the flag is true before the cut, yet false is expected. In a valid object a member of
    // the wrong type loses only itself, and so does a single snooze: 4.6.0 with the number 5 goes,
    // 4.7.0 stays.
    const Case cases[] = {
        {"empty", "", false, {}},
        {"empty object", "{}", false, {}},
        {"not JSON", "always_update: true", false, {}},
        {"cut short", "{\"always_update\": true, \"snoozed_versions\": {\"4.6.0\": \"2026-", false, {}},
        {"array", "[true]", false, {}},
        {"null", "null", false, {}},
        {"both",
         R"({"always_update": true, "snoozed_versions": {"4.6.0": "2026-12-01T10:00:00-03:00"}})",
         true,
         {{"4.6.0", "2026-12-01T10:00:00-03:00"}}},
        {"unknown keys ignored", R"({"x": 1, "always_update": true, "y": {}})", true, {}},
        {"flag as text",
         R"({"always_update": "true", "snoozed_versions": {"4.6.0": "t"}})",
         false,
         {{"4.6.0", "t"}}},
        {"flag as number", R"({"always_update": 1})", false, {}},
        {"snoozes as array", R"({"always_update": true, "snoozed_versions": ["4.6.0"]})", true, {}},
        {"snoozes as text", R"({"always_update": true, "snoozed_versions": "4.6.0"})", true, {}},
        {"snooze of wrong type",
         R"({"snoozed_versions": {"4.6.0": 5, "4.7.0": "t"}})",
         false,
         {{"4.7.0", "t"}}},
    };
    for (const auto& c : cases) {
        updateConfig cfg = decodeUpdateConfig(c.text);
        EXPECT_EQ(cfg.AlwaysUpdate, c.always) << c.name;
        EXPECT_EQ(cfg.SnoozedVersions, c.snoozes) << c.name;
    }
}

TEST(UpdateConfig, LoadMissingFileGivesDefaults) {
    const ScratchDir dir(kScratchPrefix);
    updateConfig cfg = loadUpdateConfig(joinPath(dir.path(), "nada.json"));
    EXPECT_FALSE(cfg.AlwaysUpdate);
    EXPECT_TRUE(cfg.SnoozedVersions.empty());
}

TEST(UpdateConfig, EncodeExactLayout) {
    EXPECT_EQ(encodeUpdateConfig(false, {}), "{\n  \"always_update\": false\n}");
    // "4.6.0" precedes "4.6.0-SNAPSHOT" because a string sorts before a longer one that begins
    // with it.
    EXPECT_EQ(encodeUpdateConfig(true, {{"4.10.0", "2026-12-17T10:00:00-03:00"},
                                        {"4.6.0", "2026-11-01T09:30:00Z"},
                                        {"4.6.0-SNAPSHOT", "2026-11-02T09:30:00+05:30"}}),
              "{\n"
              "  \"always_update\": true,\n"
              "  \"snoozed_versions\": {\n"
              "    \"4.10.0\": \"2026-12-17T10:00:00-03:00\",\n"
              "    \"4.6.0\": \"2026-11-01T09:30:00Z\",\n"
              "    \"4.6.0-SNAPSHOT\": \"2026-11-02T09:30:00+05:30\"\n"
              "  }\n"
              "}");
}

TEST(UpdateConfig, ChangeWritesFileAndDirectoryAndRoundTrips) {
    const ScratchDir dir(kScratchPrefix);
    ::umask(022);
    const std::string home = joinPath(dir.path(), "home");
    // The home must exist beforehand: the write makes .kovant below it but not the home itself.
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    std::string path = updateConfigPath(home);
    EXPECT_EQ(path, dir.path() + "/home/.kovant/update_config.json");
    UpdateConfigChange c = changeUpdateConfig(
        path, [](updateConfig& cfg) { cfg.SnoozedVersions["4.6.0"] = "2026-11-01T09:30:00Z"; });
    EXPECT_FALSE(c.readRefusal) << c.readRefusal.message;
    EXPECT_FALSE(c.writeError) << c.writeError.message;
    // The umask of 022 set above takes nothing away from 0755 or 0644, so both modes must arrive
    // unchanged.
    EXPECT_EQ(modeOf(dirName(path)), 0755u);
    EXPECT_EQ(modeOf(path), 0644u);
    EXPECT_EQ(readFile(path).value, "{\n  \"always_update\": false,\n  \"snoozed_versions\": {\n    "
                                    "\"4.6.0\": \"2026-11-01T09:30:00Z\"\n  }\n}");

    // A damaged file is replaced by the next change, which starts from the defaults; a longer one is
    // truncated.
    ASSERT_FALSE(writeFile(path, std::string(500, 'x'), 0644));
    // The 500 bytes are a regular file within the size limit, so reading succeeds and it is the
    // decoding that falls back to defaults.
    c = changeUpdateConfig(path, [](updateConfig& cfg) {
        EXPECT_TRUE(cfg.SnoozedVersions.empty());
        cfg.AlwaysUpdate = true;
    });
    EXPECT_FALSE(c.writeError) << c.writeError.message;
    EXPECT_EQ(readFile(path).value, "{\n  \"always_update\": true\n}");
    EXPECT_TRUE(loadConfig(path).AlwaysUpdate);
}

TEST(UpdateConfig, ChangeThatCannotWriteSaysSo) {
    // No directory can be made in /proc, even by root, so the missing parent cannot be created and
    // the write has to fail.
    UpdateConfigChange c = changeUpdateConfig("/proc/nao-existe/update_config.json", [](updateConfig&) {});
    EXPECT_TRUE(c.writeError);
}

TEST(UpdateConfig, SnoozeSetsAndRefreshesLocalTime) {
    ::setenv("TZ", "<-03>3", 1); // POSIX form: no time zone database needed
    ::tzset();
    updateConfig cfg;
    // 1700000000 is 2023-11-14T22:13:20Z. In a POSIX TZ value a positive offset lies west of
    // Greenwich, so "<-03>3" takes three hours off: 19:13:20.
    saveSnoozeAt("4.6.0", cfg, 1700000000);
    EXPECT_EQ(cfg.SnoozedVersions.at("4.6.0"), "2023-11-14T19:13:20-03:00");
    saveSnoozeAt("4.6.0", cfg, 1700000000 + day);
    EXPECT_EQ(cfg.SnoozedVersions.at("4.6.0"), "2023-11-15T19:13:20-03:00");
    // The second call replaced the entry instead of adding one.
    EXPECT_EQ(cfg.SnoozedVersions.size(), 1u);

    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    saveSnoozeAt("4.7.0", cfg, 1700000000);
    EXPECT_EQ(cfg.SnoozedVersions.at("4.7.0"), "2023-11-14T22:13:20Z");
    ::setenv("TZ", "<LMT>3:06:28", 1); // an offset with seconds, as a local mean time has
    ::tzset();
    // The offset 3:06:28 does not fit the hours and minutes of an RFC 3339 offset, so the moment
    // is expected in UTC.
    saveSnoozeAt("4.7.1", cfg, 1700000000);
    EXPECT_EQ(cfg.SnoozedVersions.at("4.7.1"), "2023-11-14T22:13:20Z");

    // The clock may tick during the call, so the saved second is checked against a reading on each
    // side of it.
    std::time_t before = std::time(nullptr);
    saveSnooze("4.8.0", cfg);
    auto parsed = parseRfc3339(cfg.SnoozedVersions.at("4.8.0"));
    ASSERT_TRUE(parsed);
    EXPECT_GE(*parsed, before);
    EXPECT_LE(*parsed, std::time(nullptr));
    ::unsetenv("TZ");
    ::tzset();
}

// Snooze times far from today, as a hand-edited file may hold them: what reads as a moment is written
// back as a text that reads as the same moment (found by fuzzing: the year 226 was written "226").
TEST(UpdateConfig, FarYearsReadBackAsTheSameMoment) {
    ::setenv("TZ", "<-03>3", 1);
    ::tzset();
    struct Case {
        std::string text;
        std::string written; // empty: not a moment
    };
    // The zone is three hours behind UTC. 03:04:05.123Z becomes 00:04:05, without its fraction.
    // 02:59:59Z on the first day of year 0 would be 23:59:59 of the year before, so it stays in
    // UTC. Of the last two, 00:00:00+01:00 is 23:00 on the day before year 0, and 23:59:59-01:00
    // is 00:59:59 in the year 10000.
    const Case cases[] = {
        {"0226-01-02T03:04:05.123Z", "0226-01-02T00:04:05-03:00"},
        {"0000-01-01T02:59:59Z", "0000-01-01T02:59:59Z"}, // the local year would be -1
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59Z", "9999-12-31T20:59:59-03:00"},
        {"0000-01-01T00:00:00+01:00", ""}, // the year -1 in UTC
        {"9999-12-31T23:59:59-01:00", ""}, // the year 10000 in UTC
    };
    for (const auto& c : cases) {
        auto moment = parseRfc3339(c.text);
        if (c.written.empty()) {
            EXPECT_FALSE(moment) << c.text;
            continue;
        }
        ASSERT_TRUE(moment) << c.text;
        EXPECT_EQ(rfc3339Local(*moment), c.written) << c.text;
        // Both sides are optionals, so a text that no longer parsed would differ from the moment
        // and fail here.
        EXPECT_EQ(parseRfc3339(rfc3339Local(*moment)), moment) << c.text;
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST(UpdateConfig, SnoozeRule) {
    // This is 2027-01-15T08:00:00Z, the point from which the fixed dates below are counted.
    const std::time_t now = 1800000000;
    struct Case {
        std::string name;
        bool always;
        std::string version; // snoozed version
        std::string when;
        bool snoozed; // for an offer of 4.6.0
    };
    // The two rows with fixed offsets are both 08:00 in UTC: 10:00+02:00 on 17 December is exactly
    // 29 days before now, 05:00-03:00 on 16 December exactly 30. Ignoring the offset would shift
    // these ages by hours. The last row has a snooze one day old, which would suppress the offer
    // without the flag.
    const Case cases[] = {
        {"29 days old", false, "4.6.0", rfc3339Local(now - 29 * day), true},
        {"one second short of 30 days", false, "4.6.0", rfc3339Local(now - 30 * day + 1), true},
        {"30 days old", false, "4.6.0", rfc3339Local(now - 30 * day), false},
        {"31 days old", false, "4.6.0", rfc3339Local(now - 31 * day), false},
        {"in the future", false, "4.6.0", rfc3339Local(now + 400 * day), true},
        {"written with +02:00, 29 days old", false, "4.6.0", "2026-12-17T10:00:00+02:00", true},
        {"written with -03:00, 30 days old", false, "4.6.0", "2026-12-16T05:00:00-03:00", false},
        {"unparsable", false, "4.6.0", "ontem", false},
        {"date only", false, "4.6.0", "2027-01-15", false},
        {"another version", false, "4.7.0", rfc3339Local(now - day), false},
        {"always_update", true, "4.6.0", rfc3339Local(now - day), false},
    };
    for (const auto& c : cases) {
        updateConfig cfg;
        cfg.AlwaysUpdate = c.always;
        cfg.SnoozedVersions[c.version] = c.when;
        // The offer is 4.6.0 in each row; the row for 4.7.0 shows that a snooze does not reach
        // other versions.
        EXPECT_EQ(isSnoozed(cfg, "4.6.0", now), c.snoozed) << c.name << " (" << c.when << ")";
    }
}

TEST(UpdateConfig, SpecialOrOversizedFileGivesDefaultsAndSaysWhy) {
    const ScratchDir dir(kScratchPrefix);
    const std::string path = dir.path() + "/update_config.json";
    EXPECT_FALSE(readUpdateConfig(path).error); // missing: no refusal

    // The padding is whitespace, so the text stays valid JSON with the flag set to true. At 23 +
    // 65536 bytes it is over the limit, and the false expected below shows that none of it was
    // decoded.
    ASSERT_FALSE(
        writeFile(path, "{\"always_update\": true}" + std::string(updateConfigSizeLimit, ' '), 0644));
    auto big = readUpdateConfig(path);
    EXPECT_NE(big.error.message.find("maior que"), std::string::npos) << big.error.message;
    EXPECT_FALSE(big.value.AlwaysUpdate);

    (void)removePath(path);
    // Followed, this link would lead to a device that yields bytes without end; the read must give
    // an error instead.
    ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
    auto link = readUpdateConfig(path);
    EXPECT_TRUE(link.error);
    EXPECT_FALSE(link.value.AlwaysUpdate);
}

// A root process changes the preferences in a user's home as that user: a link planted at the file's
// name is replaced, its target (root's own file) untouched, and the new file is the user's.
TEST(UpdateConfig, RootChangesAUsersPreferencesAsThatUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "precisa de root";
    const ScratchDir dir(kScratchPrefix);
    // The unprivileged account 65534 has to pass through the scratch directory to reach its home.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string home = dir.path() + "/home";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const std::string secret = dir.path() + "/shadow";
    ASSERT_FALSE(writeFile(secret, "root:hash:1::::::\n", 0600));
    const std::string path = updateConfigPath(home);
    // .kovant is made in advance and given to the user, so that the link can stand at the file's
    // name before the change runs.
    ASSERT_EQ(::mkdir(dirName(path).c_str(), 0755), 0);
    ASSERT_EQ(::chown(dirName(path).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::symlink(secret.c_str(), path.c_str()), 0);

    const char* oldHome = std::getenv("HOME");
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);
    UpdateConfigChange c = changeUpdateConfig(path, [](updateConfig& cfg) { saveSnooze("9.9.9", cfg); });
    ::setenv("HOME", savedHome.c_str(), 1);

    // The read refuses the link, so the change starts from defaults, but the write still succeeds:
    // the rename replaces the link itself.
    EXPECT_TRUE(c.readRefusal) << "o link não é lido";
    EXPECT_FALSE(c.writeError) << c.writeError.message;
    EXPECT_EQ(readFile(secret).value, "root:hash:1::::::\n");
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link left in place and report its target
    // as a regular file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(loadConfig(path).SnoozedVersions.count("9.9.9"), 1u);
}
