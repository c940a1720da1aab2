#include "comum/safe_file.h"

#include "comum/files.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SafeFile : public testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

    ScratchDir dir_{"safe-file-"};
};

struct RefusedCase {
    const char* what;
    std::string (*plant)(const std::string& path); // makes the hostile thing at `path`, returns it
    const char* reason;                            // a piece of the refusal's message
};

const RefusedCase kRefused[] = {
    {"link to a readable file",
     [](const std::string& p) {
         (void)writeFile(p + ".target", "{}", 0644);
         EXPECT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
         return p;
     },
     "link simbólico"},
    {"FIFO without a writer", // would block an ordinary open for ever
     [](const std::string& p) {
         EXPECT_EQ(::mkfifo(p.c_str(), 0644), 0);
         return p;
     },
     "não é um arquivo comum"},
    {"endless device", [](const std::string&) { return std::string("/dev/zero"); }, "não é um arquivo comum"},
    {"random device", [](const std::string&) { return std::string("/dev/urandom"); },
     "não é um arquivo comum"},
    {"directory",
     [](const std::string& p) {
         EXPECT_EQ(::mkdir(p.c_str(), 0755), 0);
         return p;
     },
     "não é um arquivo comum"},
    {"one byte over the limit",
     [](const std::string& p) {
         (void)writeFile(p, std::string(101, 'x'), 0644);
         return p;
     },
     "maior que 100 bytes"},
    {"missing", [](const std::string& p) { return p; }, "No such file"},
};

TEST_F(SafeFile, RefusesWhatIsNotARegularFileWithinTheLimit) {
    for (const RefusedCase& c : kRefused) {
        std::string p = c.plant(path("case"));
        auto r = readRegularFile(p, 100);
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_NE(r.error.message.find(c.reason), std::string::npos) << c.what << ": " << r.error.message;
        EXPECT_TRUE(r.value.empty()) << c.what;
        (void)removeTree(path("case"));
    }
}

TEST_F(SafeFile, ReadsARegularFileUpToTheLimit) {
    (void)writeFile(path("ok"), std::string(100, 'x'), 0644);
    auto r = readRegularFile(path("ok"), 100);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.value, std::string(100, 'x'));

    // A link in a directory component is the caller's own directory choice, not the file's.
    ASSERT_EQ(::symlink(dir_.path().c_str(), path("dirlink").c_str()), 0);
    EXPECT_TRUE(readRegularFile(path("dirlink/ok"), 100).ok());
}

TEST_F(SafeFile, WriteReplacesALinkInsteadOfWritingThroughIt) {
    (void)writeFile(path("target"), "secret", 0600);
    ASSERT_EQ(::symlink(path("target").c_str(), path("prefs").c_str()), 0);

    ASSERT_FALSE(writeFileReplacing(path("prefs"), "{}", 0644));

    EXPECT_EQ(readFile(path("target")).value, "secret");
    struct stat st {};
    ASSERT_EQ(::lstat(path("prefs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(readFile(path("prefs")).value, "{}");
    // Only the two files: no temporary file is left beside them.
    EXPECT_EQ(listDirectory(dir_.path()).value, (std::vector<std::string>{"prefs", "target"}));
}

TEST_F(SafeFile, WriteReplacesAFifoAndKeepsTheExactMode) {
    ASSERT_EQ(::mkfifo(path("prefs").c_str(), 0644), 0);
    mode_t old = ::umask(077);
    Error e = writeFileReplacing(path("prefs"), "x", 0644);
    ::umask(old);
    ASSERT_FALSE(e) << e.message;
    struct stat st {};
    ASSERT_EQ(::lstat(path("prefs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(SafeFile, FailedWriteLeavesNothingBehind) {
    EXPECT_TRUE(writeFileReplacing(path("missing-dir/prefs"), "x", 0644));
    // A directory in the name's place cannot be replaced by a file: the temporary file goes again.
    ASSERT_EQ(::mkdir(path("prefs").c_str(), 0755), 0);
    EXPECT_TRUE(writeFileReplacing(path("prefs"), "x", 0644));
    EXPECT_EQ(listDirectory(dir_.path()).value, std::vector<std::string>{"prefs"});
}

} // namespace

namespace {

TEST_F(SafeFile, AppendRefusesALinkAndASpecialFile) {
    (void)writeFile(path("target"), "secret", 0600);
    ASSERT_EQ(::symlink(path("target").c_str(), path("log").c_str()), 0);
    EXPECT_TRUE(appendRegularFile(path("log"), "line\n", 0644));
    EXPECT_EQ(readFile(path("target")).value, "secret");

    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    EXPECT_TRUE(appendRegularFile(path("fifo"), "line\n", 0644));

    ASSERT_FALSE(appendRegularFile(path("new"), "a\n", 0644));
    ASSERT_FALSE(appendRegularFile(path("new"), "b\n", 0644));
    EXPECT_EQ(readFile(path("new")).value, "a\nb\n");
}

} // namespace
