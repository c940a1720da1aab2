#include "guarded_removal.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/testing/private_mounts.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ProcessResult runLine(const std::string& line) {
    ProcessSpec shell;
    shell.argv = {"bash", "-c", line};
    shell.in = Stream::Null;
    shell.out = Stream::Capture;
    shell.err = Stream::Capture;
    return runProcess(shell);
}

std::string described(const ProcessResult& r) {
    return "status " + std::to_string(r.exitCode) + ", stderr \"" + r.err + "\"";
}

std::string bindMount(const std::string& source, const std::string& at) {
    if (::mount(source.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "bind mount " + at + ": " + std::strerror(errno);
    return "";
}

// The directory's name holds a space and a backslash, as the kernel escapes them in the mount list, and
// it is reached through a linked parent, as the kernel never names it.
class GuardedRemoval : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* d : {"real", "real/a b\\c", "real/a b\\c/lib", "real/a b\\c/m x", "real/a b\\c x",
                              "real/a b\\c x/m", "outside"})
            ASSERT_EQ(::mkdir(in(d).c_str(), 0755), 0) << d;
        for (const char* f : {"real/a b\\c/lib/app.jar", "outside/contrato.pdf"})
            ASSERT_FALSE(writeFile(in(f), "x", 0644)) << f;
        ASSERT_EQ(::symlink(in("real").c_str(), in("linked").c_str()), 0);
    }

    std::string in(const std::string& rel) const { return scratch_.path() + "/" + rel; }

    ScratchDir scratch_{"qk-guarded-removal-", 0755};
    const std::string dir = in("linked/a b\\c");
};

TEST_F(GuardedRemoval, KeepsTheDirectoryWholeWhileAMountLiesBelowIt) {
    std::string failure = inPrivateMounts([&]() -> std::string {
        // A bind mount of the same disk below it, and one beside it whose name begins with its own.
        for (const char* at : {"real/a b\\c/m x", "real/a b\\c x/m"})
            if (std::string e = bindMount(in("outside"), in(at)); !e.empty())
                return e;
        ProcessResult r = runLine(guardedRemovalFunction() + "\n" + guardedTreeRemovalCmd(dir));
        if (r.exitCode != 1 || r.err != std::string(keptForOtherFileSystem) + dir + "\n")
            return "with a mount below: " + described(r);
        if (!pathExists(in("real/a b\\c/lib/app.jar")))
            return "with a mount below, the directory was emptied";

        // Once that mount is gone, the one beside it does not hold the directory back.
        if (::umount(in("real/a b\\c/m x").c_str()) != 0)
            return std::string("umount: ") + std::strerror(errno);
        r = runLine(guardedRemovalFunction() + "\n" + guardedTreeRemovalCmd(dir));
        if (r.exitCode != 0 || !r.err.empty())
            return "with a mount beside: " + described(r);
        if (pathExistsNoFollow(in("real/a b\\c")))
            return "with a mount beside, the directory stayed";
        if (!pathExists(in("real/a b\\c x/m/contrato.pdf")))
            return "what the mount beside shows was deleted";
        return "";
    });
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(pathExists(in("outside/contrato.pdf")));
}

TEST_F(GuardedRemoval, KeepsTheDirectoryWhenTheMountsCannotBeRead) {
    std::string failure = inPrivateMounts([&]() -> std::string {
        // The mount list hidden: what lies below cannot be told.
        if (::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0)
            return std::string("mount tmpfs on /proc: ") + std::strerror(errno);
        ProcessResult r = runLine(guardedRemovalFunction() + "\n" + guardedTreeRemovalCmd(dir));
        if (r.exitCode != 1 ||
            r.err.find("mantido (montagens desconhecidas): " + dir + "\n") == std::string::npos)
            return described(r);
        if (!pathExists(in("real/a b\\c/lib/app.jar")))
            return "the directory went";
        return "";
    });
    EXPECT_EQ(failure, "");
}

// Each directory of the prefix goes; a link or a file of such a name stays, and so does what a link shows.
TEST_F(GuardedRemoval, EachDirectoryOfAPrefixGoesButNotALinkOrAFile) {
    for (const char* d : {"real/.copia-1", "real/.copia-2", "real/.copia-2/sub"})
        ASSERT_EQ(::mkdir(in(d).c_str(), 0700), 0) << d;
    ASSERT_FALSE(writeFile(in("real/.copia-2/sub/instalador.bin"), "x", 0644));
    ASSERT_FALSE(writeFile(in("real/.copia-arquivo"), "x", 0644));
    ASSERT_EQ(::symlink(in("outside").c_str(), in("real/.copia-link").c_str()), 0);
    ProcessResult r =
        runLine(guardedRemovalFunction() + "\n" + guardedRemovalOfEachCmd(in("real"), ".copia-"));
    EXPECT_EQ(r.exitCode, 0) << described(r);
    EXPECT_FALSE(pathExistsNoFollow(in("real/.copia-1")));
    EXPECT_FALSE(pathExistsNoFollow(in("real/.copia-2")));
    EXPECT_TRUE(pathExists(in("real/.copia-arquivo")));
    EXPECT_TRUE(pathExistsNoFollow(in("real/.copia-link")));
    EXPECT_TRUE(pathExists(in("outside/contrato.pdf")));
}

} // namespace
