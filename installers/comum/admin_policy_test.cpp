/*
 * Checks the policy in two halves: decoding from plain strings, and reading from real files whose
 * owner, mode and links vary. The file cases run without root, because the expected owner is a
 * parameter and the test passes its own uid. Refusals are recognised by a fragment of their note,
 * so rewording a message in the policy or file code can break these tests.
 */
#include "comum/admin_policy.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when one of the notes contains the fragment; the others are not looked at.
bool hasNoteWith(const PolicyReading& r, const std::string& part) {
    for (const auto& n : r.notes)
        if (n.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace

// Each case compares all four policy fields, so a refused value must leave its own default and
// also the neighbouring values intact. In "plain http mirror" the address is dropped, yet the
// updates still end up Off.
TEST(AdminPolicy, Decode) {
    struct Case {
        std::string name;
        std::string text;
        bool inForce;
        std::string base;
        UpdateChecks updates;
        bool telemetryOff;
        std::string note; // part of a note, "" for none
    };
    const Case cases[] = {
        {"empty object", "{}", true, "", UpdateChecks::On, false, ""},
        {"all set",
         R"({"url_base_download": "https://m.exemplo/downloads/", "atualizacoes": "somente_avisar",
             "telemetria": false})",
         true, "https://m.exemplo/downloads", UpdateChecks::NotifyOnly, true, ""},
        {"off", R"({"atualizacoes": "desligadas"})", true, "", UpdateChecks::Off, false, ""},
        {"telemetry on", R"({"telemetria": true})", true, "", UpdateChecks::On, false, ""},
        {"plain http mirror", R"({"url_base_download": "http://m/downloads", "atualizacoes": "desligadas"})",
         true, "", UpdateChecks::Off, false, "https://"},
        {"bare scheme", R"({"url_base_download": "https://"})", true, "", UpdateChecks::On, false,
         "https://"},
        {"unknown mode", R"({"atualizacoes": "talvez"})", true, "", UpdateChecks::On, false, "talvez"},
        {"telemetry as text", R"({"telemetria": "false"})", true, "", UpdateChecks::On, false,
         "true ou false"},
        {"not JSON", "atualizacoes=desligadas", false, "", UpdateChecks::On, false, "JSON"},
        {"array", "[]", false, "", UpdateChecks::On, false, "JSON"},
    };
    for (const auto& c : cases) {
        PolicyReading r = decodeAdminPolicy(c.text);
        EXPECT_EQ(r.policy.InForce, c.inForce) << c.name;
        EXPECT_EQ(r.policy.DownloadBaseURL, c.base) << c.name;
        EXPECT_EQ(r.policy.Updates, c.updates) << c.name;
        EXPECT_EQ(r.policy.TelemetryOff, c.telemetryOff) << c.name;
        // A case without a fragment demands silence, so a stray note on a valid policy fails too.
        if (c.note.empty())
            EXPECT_TRUE(r.notes.empty()) << c.name;
        else
            EXPECT_TRUE(hasNoteWith(r, c.note)) << c.name;
    }
}

// A file that someone other than the owner could have written is not a policy: the whole file is
// ignored, with the reason.
TEST(AdminPolicy, OnlyAFileThatNobodyElseCanChangeIsTaken) {
    // Files made here belong to this uid. "other owner" expects me + 1 instead of changing the
    // file's owner, which would need root; the directory is then already refused, before the file
    // is opened.
    const uid_t me = ::getuid();
    // Updates differ from the default on purpose: had a refused file been applied anyway, Off
    // would appear where On is expected.
    const std::string text = R"({"atualizacoes": "desligadas"})";
    struct Case {
        std::string name;
        mode_t dirMode;
        mode_t fileMode;
        uid_t owner;
        bool link;
        bool taken;
        std::string note;
    };
    const Case cases[] = {
        {"owner only", 0755, 0644, me, false, true, ""},
        {"other owner", 0755, 0644, me + 1, false, false, "pertence ao uid"},
        {"world-writable file", 0755, 0666, me, false, false, "modo 0666"},
        {"group-writable file", 0755, 0664, me, false, false, "modo 0664"},
        {"world-writable directory", 0777, 0644, me, false, false, "diretório"},
        {"link", 0755, 0644, me, true, false, "link"},
    };
    for (const auto& c : cases) {
        ScratchDir scratch("admin-policy-test-", 0755);
        const std::string dir = joinPath(scratch.path(), "kovant");
        ASSERT_FALSE(makeDirs(dir, 0755));
        // Set by chmod, since the umask can clear bits from the mode given at creation: with 022,
        // a requested 0777 would become 0755 and the case would test nothing.
        ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
        const std::string real = joinPath(scratch.path(), "real.json");
        const std::string file = joinPath(dir, "politica.json");
        // In the link case the content sits outside the directory with good modes, so that the
        // link itself is the only reason for a refusal.
        ASSERT_FALSE(writeFile(c.link ? real : file, text, 0644));
        if (c.link)
            ASSERT_EQ(::symlink(real.c_str(), file.c_str()), 0);
        else
            ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        PolicyReading r = readAdminPolicyAt(dir, "politica.json", c.owner);
        EXPECT_EQ(r.policy.InForce, c.taken) << c.name;
        EXPECT_EQ(r.policy.Updates, c.taken ? UpdateChecks::Off : UpdateChecks::On) << c.name;
        if (c.taken)
            EXPECT_TRUE(r.notes.empty()) << c.name;
        else
            EXPECT_TRUE(hasNoteWith(r, c.note)) << c.name;
    }
}

TEST(AdminPolicy, MissingFileOrDirectoryIsNoPolicyAndNoNote) {
    ScratchDir scratch("admin-policy-test-", 0755);
    // The two paths miss at different steps: the scratch directory opens but holds no such file,
    // while "absent" already fails when the directory is opened.
    for (const std::string& dir : {scratch.path(), joinPath(scratch.path(), "absent")}) {
        PolicyReading r = readAdminPolicyAt(dir, "politica.json", ::getuid());
        EXPECT_FALSE(r.policy.InForce);
        EXPECT_TRUE(r.notes.empty());
    }
}
