/*
 * Checks PrivateDir on real directories: what make removes, creates and refuses, and what the
 * destructor takes away. The fixture gives a parent that make accepts and an outside folder whose
 * file must survive the clean-up. One test fills the parent with leftovers and follows a directory
 * from make to its destruction; the other passes parents that must be refused before anything is
 * created in them.
 */
#include "update/private_dir.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/testing/scratch_dir.h"
#include "comum/text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PrivateDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(makeDirs(parent, 0755));
        // Sets the exact mode whatever the umask is: make refuses a parent with a write bit for
        // group or others.
        ASSERT_EQ(::chmod(parent.c_str(), 0755), 0);
        ASSERT_FALSE(makeDirs(outside, 0755));
        ASSERT_FALSE(writeFile(outside + "/guardado", "fica", 0644));
    }
    // The suffix may go deeper than one name: with "morto/sub" it is `morto` that carries the
    // prefix and `sub` lies inside it. An empty suffix gives the bare prefix, to compare a new
    // name with.
    std::string stale(const std::string& suffix) const {
        return parent + "/" + std::string(layout::verifiedCopyPrefix) + suffix;
    }

    ScratchDir scratch{"private-dir-test-"};
    std::string parent = scratch.path() + "/ferramenta";
    std::string outside = scratch.path() + "/fora";
};

// A killed run's directory goes; a live run's, a link or a file of the name, and other names stay.
TEST_F(PrivateDirTest, MakesItsOwnAndRemovesOnlyKilledRunsDirectories) {
    ASSERT_FALSE(makeDirs(stale("morto/sub"), 0700));
    ASSERT_FALSE(writeFile(stale("morto/sub/instalador"), "x", 0700));
    // Points at the folder with the guarded file, so a clean-up that followed the link would
    // delete that file.
    ASSERT_EQ(::symlink(outside.c_str(), stale("link").c_str()), 0);
    ASSERT_FALSE(writeFile(stale("arquivo"), "x", 0600));
    ASSERT_FALSE(makeDirs(stale("vivo"), 0700));
    // A flock belongs to the open file and not to the process, so this lock also blocks the
    // descriptor that the clean-up opens itself, just as another run's would. `live` must stay
    // open until make has returned.
    UniqueFd live(::open(stale("vivo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
    ASSERT_FALSE(makeDirs(parent + "/kovant-signer", 0755));

    std::string made;
    {
        PrivateDir dir;
        ASSERT_FALSE(dir.make(parent));
        made = dir.path();
        EXPECT_TRUE(made.starts_with(stale(""))) << made;
        struct stat st {};
        ASSERT_EQ(::fstat(dir.fd(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(pathExists(made));
        // Gives the destructor a directory that is not empty, which a plain rmdir could not
        // remove.
        ASSERT_FALSE(writeFile(made + "/copia", "x", 0700));
    }
    EXPECT_FALSE(pathExistsNoFollow(made));
    EXPECT_FALSE(pathExistsNoFollow(stale("morto")));
    for (const std::string& kept :
         {stale("link"), stale("arquivo"), stale("vivo"), parent + "/kovant-signer"})
        EXPECT_TRUE(pathExistsNoFollow(kept)) << kept;
    EXPECT_EQ(readFile(outside + "/guardado").value, "fica");
}

TEST_F(PrivateDirTest, RefusesAParentOthersCouldChange) {
    // Judged by the directory a link leads to.
    const std::string group = scratch.path() + "/grupo";
    const std::string link = scratch.path() + "/link";
    ASSERT_FALSE(makeDirs(group, 0755));
    // 0775 has the group's write bit (0020), which is enough for a refusal although others cannot
    // write.
    ASSERT_EQ(::chmod(group.c_str(), 0775), 0);
    ASSERT_EQ(::symlink(group.c_str(), link.c_str()), 0);
    // For /tmp only the path is expected, since the reason depends on who runs the test: the owner
    // for an ordinary user, the write bits for root.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {link, "pode ser alterado por outros (modo 0775)"},
        {scratch.path() + "/nada", "não foi possível abrir " + scratch.path() + "/nada"},
        {"/tmp", "/tmp"}, // world-writable; root's own when root runs this
    };
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        PrivateDir dir;
        Error e = dir.make(path);
        ASSERT_TRUE(e);
        EXPECT_TRUE(containsText(e.message, reason)) << e.message;
        // The path is set only once a directory was made, so after a refusal the destructor has
        // nothing to remove.
        EXPECT_EQ(dir.path(), "");
    }
    EXPECT_EQ(listDirectory(group).value, std::vector<std::string>{});
}

} // namespace
