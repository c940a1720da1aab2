/*
 * Runs the link-refusing open on a real directory tree that holds links leading out of the base.
 * SetUp builds the tree and takes from the test parameter whether openat2 may be used. The table
 * test checks which opens succeed and what the others report, and the second test covers creation,
 * permissions and absolute paths. The expectations do not mention the parameter, so both ways of
 * walking must give the same outcome.
 */
#include "comum/walk.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every walk runs twice: through openat2, and component by component as on an older kernel.
class Walk : public testing::TestWithParam<bool> {
  protected:
    // The layout is base/a/file and outside/file, with base/dirlink leading to outside and
    // base/a/filelink to outside/file. writeFile returns an error that is false on success, hence
    // ASSERT_FALSE.
    void SetUp() override {
        allowOpenat2(GetParam());
        ASSERT_EQ(::mkdir(in("base").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(in("base/a").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(in("outside").c_str(), 0755), 0);
        ASSERT_FALSE(writeFile(in("base/a/file"), "dentro", 0644));
        ASSERT_FALSE(writeFile(in("outside/file"), "fora", 0644));
        ASSERT_EQ(::symlink(in("outside").c_str(), in("base/dirlink").c_str()), 0);
        ASSERT_EQ(::symlink(in("outside/file").c_str(), in("base/a/filelink").c_str()), 0);
    }
    // The switch is process-wide, so the default is put back for the tests that follow.
    void TearDown() override { allowOpenat2(true); }

    std::string in(const std::string& rel) const { return dir_.path() + "/" + rel; }

    ScratchDir dir_{"walk-"};
};

struct WalkCase {
    const char* what;
    const char* relative;
    WalkOptions options;
    const char* failure; // a piece of the error, or nullptr when the open succeeds
};

// In the component walk a link opened as a directory first fails with ENOTDIR, so the "dirlink"
// rows also check that it is reported as a link. The "a/file/x" row checks the opposite: a real
// file keeps its own error.
const WalkCase kCases[] = {
    {"nested directory", "a", {}, nullptr},
    {"nested file", "a/file", {.flags = O_RDONLY}, nullptr},
    {"empty and dot components", "./a//file", {.flags = O_RDONLY}, nullptr},
    {"link as the last component", "a/filelink", {.flags = O_RDONLY}, "link simbólico"},
    {"link as a middle component", "dirlink/file", {.flags = O_RDONLY}, "link simbólico"},
    {"link as the last directory", "dirlink", {}, "link simbólico"},
    {"creating below a link", "dirlink/new/deeper", {.createDirs = true}, "link simbólico"},
    {"climbing out", "a/../../outside/file", {.flags = O_RDONLY}, "fora do diretório"},
    {"missing", "a/none", {.flags = O_RDONLY}, "No such file"},
    {"a file as a directory", "a/file/x", {.flags = O_RDONLY}, "Not a directory"},
};

TEST_P(Walk, RefusesALinkInEveryComponent) {
    for (const WalkCase& c : kCases) {
        auto r = openBelow(in("base"), c.relative, c.options);
        if (!c.failure) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error.message;
            continue;
        }
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error.message.find(c.failure), std::string::npos) << c.what << ": " << r.error.message;
    }
    // The createDirs row asked for dirlink/new/deeper; had the link been followed, "new" would now
    // exist in outside.
    EXPECT_FALSE(pathExists(in("outside/new"))) << "nothing made through the link";
}

TEST_P(Walk, MakesMissingDirectoriesAndOpensFromTheRoot) {
    // The default flags hold O_DIRECTORY, so the last component "c" is made as well as "b".
    auto made = openBelow(in("base"), "a/b/c", {.createDirs = true, .dirMode = 0700});
    ASSERT_TRUE(made.ok()) << made.error.message;
    struct stat st {};
    ASSERT_EQ(::fstat(made.value.get(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // 0700 has no group or other bits, so a usual file-creation mask such as 022 leaves it whole.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Absolute: every component from "/" is walked (a scratch directory has no link on its way).
    auto whole = openNoLinks(in("base/a/file"), {.flags = O_RDONLY});
    ASSERT_TRUE(whole.ok()) << whole.error.message;
    EXPECT_FALSE(openNoLinks(in("base/dirlink/file"), {.flags = O_RDONLY}).ok());

    // A file made at the end of the walk, never through a link in its place.
    auto created = openNoLinks(in("base/a/new"), {.flags = O_WRONLY | O_CREAT | O_EXCL, .fileMode = 0600});
    ASSERT_TRUE(created.ok()) << created.error.message;
    // Without O_EXCL an ordinary open would go through the link and give a writable outside/file,
    // so it is O_NOFOLLOW or its openat2 counterpart that must refuse here.
    EXPECT_FALSE(openNoLinks(in("base/a/filelink"), {.flags = O_WRONLY | O_CREAT}).ok());
    EXPECT_EQ(readFile(in("outside/file")).value, "fora");
}

// The lambda names each instance, so a failure shows which way of walking it came from.
INSTANTIATE_TEST_SUITE_P(Openat2, Walk, testing::Values(true, false),
                         [](const auto& param) { return param.param ? "openat2" : "PorComponente"; });

} // namespace
