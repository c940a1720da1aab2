/*
 * Checks replaceFile and appendRegularFile against real files in the scratch directory held by the
 * fixture. A test plants something at a name, makes the write, then reads back content, type, mode
 * or the directory listing, since a leftover temporary file shows only in the listing. The tests
 * that mount something do it in a lambda given to inPrivateMounts and report through its returned
 * text, where empty means success. Error converts to true on failure, so ASSERT_FALSE around a
 * call that returns Error means that the call worked.
 */
#include "comum/durable_write.h"

#include "comum/files.h"
#include "comum/testing/private_mounts.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// GoogleTest builds a new fixture for each test, so every test has its own `dir_`.
class DurableWrite : public testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    // The error of a failed listing is dropped and leaves an empty list, which the exact
    // comparisons in the tests then reject.
    std::vector<std::string> names() const { return listDirectory(dir_.path()).value; }

    // lstat and not stat: a link still standing at the name must show as a link, not as the file
    // it leads to.
    static struct stat lstatOf(const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st;
    }

    ScratchDir dir_{"durable-write-"};
};

// What stands at the name before the write; each is replaced by a regular file with the exact mode,
// never written through, and nothing is left beside it.
struct InPlaceOfCase {
    const char* what;
    void (*plant)(const std::string& path); // "secret" beside it must survive
};

const InPlaceOfCase kReplaced[] = {
    {"nothing", [](const std::string&) {}},
    {"a plain file", [](const std::string& p) { ASSERT_FALSE(writeFile(p, "velho e mais longo", 0600)); }},
    {"a link to another file",
     [](const std::string& p) { ASSERT_EQ(::symlink((p + ".secret").c_str(), p.c_str()), 0); }},
    {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
};

TEST_F(DurableWrite, ReplacesWhateverIsAtTheNameWithTheExactMode) {
    for (const InPlaceOfCase& c : kReplaced) {
        const std::string p = path("prefs");
        // The link case points at this file, so a write that followed the link would change
        // "segredo".
        ASSERT_FALSE(writeFile(p + ".secret", "segredo", 0600));
        c.plant(p);
        // Under mask 077 a mode given only at creation would come out as 0644 & ~077 = 0600, and
        // the check for 0644 would fail. The mask belongs to the whole process, so it is put back
        // before the first assertion that can leave the test.
        mode_t oldMask = ::umask(077);
        auto r = replaceFile(p, "{}", {.mode = 0644});
        ::umask(oldMask);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error.message;
        EXPECT_EQ(r.value, WriteWay::Renamed) << c.what;
        struct stat st = lstatOf(p);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << c.what;
        EXPECT_EQ(readFile(p).value, "{}") << c.what;
        EXPECT_EQ(readFile(p + ".secret").value, "segredo") << c.what;
        EXPECT_EQ(names(), (std::vector<std::string>{"prefs", "prefs.secret"})) << c.what;
        // The next case plants at the same name, where symlink and mkfifo fail with EEXIST if
        // anything is still there.
        ASSERT_FALSE(removeTree(p));
        ASSERT_FALSE(removeTree(p + ".secret"));
    }
}

TEST_F(DurableWrite, AFailedWriteLeavesTheOldFileAndNothingBeside) {
    EXPECT_FALSE(replaceFile(path("missing-dir/prefs"), "x").ok());
    // A directory in the name's place cannot be replaced by a file.
    ASSERT_EQ(::mkdir(path("prefs").c_str(), 0755), 0);
    auto r = replaceFile(path("prefs"), "x");
    EXPECT_FALSE(r.ok());
    // The message has to name the path the caller gave, not just the temporary file.
    EXPECT_NE(r.error.message.find(path("prefs")), std::string::npos) << r.error.message;
    EXPECT_EQ(names(), std::vector<std::string>{"prefs"});
}

TEST_F(DurableWrite, RefusesALinkOnTheWayWhenAsked) {
    ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(path("real").c_str(), path("linked").c_str()), 0);
    auto refused = replaceFile(path("linked/prefs"), "x", {.refuseLinks = true});
    EXPECT_FALSE(refused.ok());
    // The text is checked so that a failure for another reason, such as a missing directory, does
    // not pass as a refusal of the link.
    EXPECT_NE(refused.error.message.find("link simbólico"), std::string::npos) << refused.error.message;
    EXPECT_FALSE(pathExists(path("real/prefs")));
    // The name itself is a link: refused too, and left as it is.
    ASSERT_EQ(::symlink(path("real/target").c_str(), path("named").c_str()), 0);
    EXPECT_FALSE(replaceFile(path("named"), "x", {.refuseLinks = true}).ok());
    // The link dangles, so a write through it would have created this target.
    EXPECT_FALSE(pathExists(path("real/target")));
    // Without the rule the directory is the caller's choice.
    EXPECT_TRUE(replaceFile(path("linked/prefs"), "x").ok());
    EXPECT_EQ(readFile(path("real/prefs")).value, "x");
}

TEST_F(DurableWrite, KeepsALinkAndTheModeOfWhatItReplacesWhenAsked) {
    ASSERT_FALSE(writeFile(path("hosts.real"), "127.0.0.1 localhost\n", 0640));
    // The target is relative: it resolves against the directory of the link, not the working
    // directory of the test.
    ASSERT_EQ(::symlink("hosts.real", path("hosts").c_str()), 0);
    auto r = replaceFile(path("hosts"), "novo\n", {.keepModeAndOwner = true, .keepLink = true});
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_TRUE(S_ISLNK(lstatOf(path("hosts")).st_mode));
    EXPECT_EQ(readFile(path("hosts.real")).value, "novo\n");
    // 0640 differs from the 0644 default of WriteOptions, so it can only come from the file that
    // was replaced.
    EXPECT_EQ(lstatOf(path("hosts.real")).st_mode & 07777, 0640u);
}

TEST_F(DurableWrite, RemovesWhatAnInterruptedWriteOfTheSameNameLeft) {
    const std::string left = ".icon.png.0123456789abcdef.tmp";
    ASSERT_FALSE(writeFile(path(left), "meio", 0644));
    ASSERT_FALSE(writeFile(path(".other.png.0123456789abcdef.tmp"), "de outro", 0644));
    // This one has a valid temporary name but is a link, so the cleanup must pass over it.
    ASSERT_EQ(::symlink(path("icon.png").c_str(), path(".icon.png.fedcba9876543210.tmp").c_str()), 0);
    ASSERT_TRUE(replaceFile(path("icon.png"), "png").ok());
    EXPECT_EQ(names(), (std::vector<std::string>{".icon.png.fedcba9876543210.tmp",
                                                 ".other.png.0123456789abcdef.tmp", "icon.png"}))
        << "only regular leftovers of the same name go";

    // Each candidate breaks one part of the pattern: 4 characters instead of 16, a "-" among the
    // 16, no leading dot, and text after ".tmp".
    for (const char* other : {".icon.png.0123.tmp", ".icon.png.0123456789abcde-.tmp",
                              "icon.png.0123456789abcdef.tmp", ".icon.png.0123456789abcdef.tmpx"})
        EXPECT_FALSE(isReplaceTempOf(other, "icon.png")) << other;
}

TEST_F(DurableWrite, AFullFileSystemFailsAndKeepsTheOldContent) {
    const std::string mount = path("full");
    ASSERT_EQ(::mkdir(mount.c_str(), 0755), 0);
    std::string failure = inPrivateMounts([&]() -> std::string {
        if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("mount tmpfs: ") + std::strerror(errno);
        if (Error e = writeFile(mount + "/hosts", "antigo\n", 0644))
            return e.message;
        // 256 KiB cannot fit in the 64 KiB tmpfs, so the write fails before the new content is
        // complete, while "hosts" still holds the old.
        auto r = replaceFile(mount + "/hosts", std::string(256 * 1024, 'x'));
        if (r.ok())
            return "a write larger than the file system was reported as done";
        if (r.error.message.find("No space left") == std::string::npos)
            return "unexpected error: " + r.error.message;
        if (readFile(mount + "/hosts").value != "antigo\n")
            return "old content lost";
        if (listDirectory(mount).value != std::vector<std::string>{"hosts"})
            return "the temporary file stayed";
        return "";
    });
    EXPECT_EQ(failure, "");
}

TEST_F(DurableWrite, AFileThatIsAMountPointIsWrittenInPlace) {
    // 20 bytes against the 5 of "novo\n": a write in place that did not cut the file would leave
    // the tail of the old text.
    ASSERT_FALSE(writeFile(path("source"), "antigo e mais longo\n", 0644));
    // A bind mount of a file needs an existing file to cover.
    ASSERT_FALSE(writeFile(path("hosts"), "", 0644));
    std::string failure = inPrivateMounts([&]() -> std::string {
        if (::mount(path("source").c_str(), path("hosts").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind mount: ") + std::strerror(errno);
        auto r = replaceFile(path("hosts"), "novo\n", {.keepModeAndOwner = true});
        if (!r.ok())
            return r.error.message;
        if (r.value != WriteWay::InPlace)
            return "not reported as written in place";
        if (readFile(path("hosts")).value != "novo\n")
            return "content through the mount: " + readFile(path("hosts")).value;
        return "";
    });
    EXPECT_EQ(failure, "");
    // The mounted file itself was written, and cut to the new length; nothing is left beside it.
    EXPECT_EQ(readFile(path("source")).value, "novo\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"hosts", "source"}));
}

TEST_F(DurableWrite, AppendRefusesALinkAndASpecialFile) {
    ASSERT_FALSE(writeFile(path("target"), "secret", 0600));
    ASSERT_EQ(::symlink(path("target").c_str(), path("log").c_str()), 0);
    // EXPECT_TRUE on an Error expects the refusal.
    EXPECT_TRUE(appendRegularFile(path("log"), "line\n", 0644));
    EXPECT_EQ(readFile(path("target")).value, "secret");

    // Nobody reads this FIFO, and a blocking open for writing would wait for a reader, so the
    // append must return an error instead of hanging.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    EXPECT_TRUE(appendRegularFile(path("fifo"), "line\n", 0644));

    // The first call creates the file and the second must add to it, not replace it.
    ASSERT_FALSE(appendRegularFile(path("new"), "a\n", 0644));
    ASSERT_FALSE(appendRegularFile(path("new"), "b\n", 0644));
    EXPECT_EQ(readFile(path("new")).value, "a\nb\n");
}

} // namespace
