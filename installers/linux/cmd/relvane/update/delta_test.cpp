/*
 * Runs applyDelta, keptInstallerBase and deltaURL against real files in a scratch directory. The
 * fixture writes a base file before each test; the tests make a patch from it in memory, store it
 * as patch.zst and have applyDelta write the result to `out`. Failures are judged by the start of
 * the error message and by what is left on disk, as a refused patch must leave no rebuilt file.
 */
#include "update/delta.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"
#include "testing/delta_fixture.h"

#include <gtest/gtest.h>

#include <random>
#include <unistd.h>
#include <zstd.h>

namespace {

class DeltaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        base = randomBytes(1 << 20, 1);
        next = base;
        // The new bytes take the place of as many old ones, so both contents stay 1 MiB long and
        // differ only within bytes 300000 to 304999.
        next.replace(300000, 5000, randomBytes(5000, 2)); // a small change in the middle
        ASSERT_FALSE(writeFile(basePath, base, 0644));
    }
    std::string put(const std::string& name, const std::string& content) {
        std::string p = dir + "/" + name;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
        // returns the path cannot do.
        EXPECT_FALSE(writeFile(p, content, 0644));
        return p;
    }

    // Members are initialised in the order they are declared: `dir` needs `scratch`, and both
    // paths need `dir`.
    ScratchDir scratch{"delta-test-"};
    const std::string dir = scratch.path();
    const std::string basePath = dir + "/Quilmar-Kovant-4.5.1-Linux-x86_64.bin";
    const std::string out = dir + "/novo.bin.tmp";
    std::string base, next;
};

TEST_F(DeltaTest, APatchRebuildsTheNewFileFromItsBaseOnly) {
    const std::string patch = patchOf(base, next);
    // The limit is 1048576 / 50, or 20971 bytes. The 5000 random bytes that changed fit in it; a
    // patch that made no use of the base would need about the whole 1 MiB, as random data does not
    // compress.
    EXPECT_LT(patch.size(), next.size() / 50);
    struct Case {
        const char* name;
        std::string patch;
        std::string baseContent;
        std::string error; // the start of it; "" for success
    } cases[] = {
        {"its own base", patch, base, ""},
        {"another base", patch, randomBytes(1 << 20, 3), "delta inválido: "},
        {"a patch cut short", patch.substr(0, patch.size() / 2), base, "delta inválido: incompleto"},
        {"two frames", patch + patch, base, "delta inválido: mais de um quadro"},
        {"not a patch", "isto não é zstd", base, "delta inválido: "},
        {"no recorded size", patchOf(base, next, RecordedSize::No), base,
         "delta inválido: o tamanho do arquivo reconstruído não está registrado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, because "another base" replaces the content that the later
        // cases need.
        ASSERT_FALSE(writeFile(basePath, c.baseContent, 0644));
        const std::string patchPath = put("patch.zst", c.patch);
        Error e = applyDelta(basePath, patchPath, out).error;
        if (c.error.empty()) {
            EXPECT_FALSE(e) << e.message;
            EXPECT_EQ(readFile(out).value, next);
        } else {
            EXPECT_TRUE(e.message.starts_with(c.error)) << e.message;
            // The first case leaves a good file at `out`, so the second one also shows that a
            // failure does not leave an earlier result there.
            EXPECT_FALSE(pathExistsNoFollow(out));
        }
    }
}

TEST_F(DeltaTest, TheRebuiltFileIsNeverWrittenThroughALink) {
    const std::string victim = put("alvo", "intocado");
    ASSERT_EQ(::symlink(victim.c_str(), out.c_str()), 0);
    // The link already stands at `out`, and applyDelta must still succeed: the new content under
    // that name, with the link's target untouched, shows that the link was replaced and not
    // followed.
    ASSERT_FALSE(applyDelta(basePath, put("patch.zst", patchOf(base, next)), out).error);
    EXPECT_EQ(readFile(victim).value, "intocado");
    EXPECT_EQ(readFile(out).value, next);

    // Nor made in a folder that a link on the way leads to (a swapped Downloads).
    ASSERT_FALSE(makeDirs(dir + "/outra", 0755));
    ASSERT_EQ(::symlink((dir + "/outra").c_str(), (dir + "/Downloads").c_str()), 0);
    EXPECT_TRUE(
        applyDelta(basePath, put("patch.zst", patchOf(base, next)), dir + "/Downloads/novo.bin").error);
    // The folder must be empty, so not even a temporary file was made through the link.
    EXPECT_EQ(listDirectory(dir + "/outra").value, std::vector<std::string>{});
}

TEST_F(DeltaTest, TheKeptBaseIsNamedBySizeAndSha256) {
    // Three bytes with a well-known SHA-256, so the expected size, digest and address can be
    // written out in full below.
    put("Quilmar-Kovant-4.5.0-Linux-x86_64.bin", "abc");
    auto b = keptInstallerBase(dir, "4.5.0");
    ASSERT_TRUE(b.ok()) << b.error.message;
    EXPECT_EQ(b.value.size, 3);
    EXPECT_EQ(b.value.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(
        deltaURL("https://d/4.6.0/Q.bin", b.value),
        "https://d/4.6.0/Q.bin.de-3-ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.zst");

    EXPECT_FALSE(keptInstallerBase(dir, "4.4.0").ok()); // none kept for that version
    EXPECT_FALSE(keptInstallerBase(dir, "").ok());
    // The link leads to a real installer file, so the refusal comes from the link and not from a
    // missing target.
    ASSERT_EQ(::symlink(basePath.c_str(), (dir + "/Quilmar-Kovant-4.4.0-Linux-x86_64.bin").c_str()), 0);
    EXPECT_FALSE(keptInstallerBase(dir, "4.4.0").ok()); // a link is not the kept file
}

} // namespace
