/*
 * Checks removal of a directory tree on a real file system. Each test starts from a fresh tree
 * holding nested directories, files, links that lead out of it and a FIFO, beside an "outside"
 * directory whose content shows whether a link or mount was followed. removeTreeReporting hands
 * back what stayed, split into mounts and failures, while removeTree condenses the outcome into
 * one Error. The cases go from full removal, through mounts inside the tree, to a directory the
 * remover may not write to.
 */
#include "comum/as_user.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/private_mounts.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class TreeRemovalTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdir makes one level at a time, so a parent has to come before its children in this
        // list.
        for (const char* d : {"tree", "tree/lib", "tree/lib/deep", "tree/mnt", "tree/share", "outside"})
            ASSERT_EQ(::mkdir(in(d).c_str(), 0755), 0) << d;
        // An Error converts to true when it holds a failure, so ASSERT_FALSE passes on success;
        // the same reading holds for removeTree below.
        for (const char* f : {"tree/lib/a.jar", "tree/lib/deep/b", "outside/keep", "outside/dir-keep"})
            ASSERT_FALSE(writeFile(in(f), "x", 0644)) << f;
        ASSERT_EQ(::symlink(in("outside").c_str(), in("tree/lib/to-outside").c_str()), 0);
        ASSERT_EQ(::symlink(in("outside/keep").c_str(), in("tree/file-link").c_str()), 0);
        ASSERT_EQ(::mkfifo(in("tree/fifo").c_str(), 0644), 0);
    }

    std::string in(const std::string& rel) const { return dir_.path() + "/" + rel; }

    // The last test reaches the tree as "nobody" when run by root, which needs search permission
    // on this directory.
    ScratchDir dir_{"tree-removal-", 0755};
};

TEST_F(TreeRemovalTest, RemovesEverythingAndNeverFollowsALink) {
    TreeRemoval r = removeTreeReporting(in("tree"));
    EXPECT_TRUE(r.complete()) << r.describe();
    EXPECT_FALSE(pathExistsNoFollow(in("tree")));
    // to-outside leads to this directory and file-link to "keep" in it: a remover that followed
    // either would have taken something from this list.
    EXPECT_EQ(listDirectory(in("outside")).value, (std::vector<std::string>{"dir-keep", "keep"}));
    // Already gone, a lone file, a lone link: each is removed or was.
    EXPECT_FALSE(removeTree(in("tree")));
    EXPECT_FALSE(removeTree(in("outside/keep")));
    EXPECT_FALSE(pathExists(in("outside/keep")));
}

TEST_F(TreeRemovalTest, LeavesMountsInsideTheTreeAndSaysSo) {
    // The work reports by its returned text: an empty string means that each step passed, anything
    // else names the first one that did not.
    std::string failure = inPrivateMounts([&]() -> std::string {
        // A bind mount from the same file system (same device, other mount) and a file system of its own.
        if (::mount(in("outside").c_str(), in("tree/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind mount: ") + std::strerror(errno);
        if (::mount("tmpfs", in("tree/share").c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("mount tmpfs: ") + std::strerror(errno);
        if (Error e = writeFile(in("tree/share/data"), "compartilhado", 0644))
            return e.message;
        TreeRemoval r = removeTreeReporting(in("tree"));
        if (r.mountsLeft != std::vector<std::string>{in("tree/mnt"), in("tree/share")})
            return "mounts left: " + r.describe();
        if (!r.failures.empty())
            return "failures: " + r.describe();
        // Both mount points keep "tree" itself alive, but lib, file-link and the FIFO beside them
        // must be gone.
        if (listDirectory(in("tree")).value != std::vector<std::string>{"mnt", "share"})
            return "not everything else went";
        if (readFile(in("tree/share/data")).value != "compartilhado")
            return "the tmpfs was emptied";
        Error e = removeTree(in("tree"));
        if (e.message.find(in("tree/mnt") + " (outro sistema de arquivos, mantido)") == std::string::npos)
            return "error does not name the mount: " + e.message;
        return "";
    });
    EXPECT_EQ(failure, "");
    // tree/mnt showed this same directory through the bind mount, so a remover that had entered it
    // would have emptied it here.
    EXPECT_EQ(listDirectory(in("outside")).value, (std::vector<std::string>{"dir-keep", "keep"}));
}

TEST_F(TreeRemovalTest, ReportsEveryEntryThatStays) {
    // A directory that the remover may not change: its entries stay, and each is named.
    ASSERT_EQ(::chmod(in("tree/lib/deep").c_str(), 0555), 0);
    auto remove = [&]() -> Result<std::string> { return {removeTreeReporting(in("tree")).describe(), {}}; };
    Result<std::string> said{};
    // Root passes over permission bits, so mode 0555 would not stop it; the removal then runs as
    // "nobody".
    if (::geteuid() == 0) {
        auto nobody = lookupUserIds("nobody");
        ASSERT_TRUE(nobody.ok()) << nobody.error.message;
        // "nobody" gets tree and tree/lib, enough to unlink a.jar and the empty mnt and share.
        // deep stays root's, so "nobody" can neither write to it nor change its mode.
        ASSERT_EQ(::chown(in("tree").c_str(), nobody.value.uid, nobody.value.gid), 0);
        ASSERT_EQ(::chown(in("tree/lib").c_str(), nobody.value.uid, nobody.value.gid), 0);
        said = runAsUser(nobody.value, remove);
    } else {
        said = remove();
    }
    ASSERT_TRUE(said.ok()) << said.error.message;
    // Unlinking b needs write permission on deep, not on b. deep, lib and tree stay too because
    // they are not empty, yet the text names b alone, the cause.
    EXPECT_EQ(said.value, "restou: remove " + in("tree/lib/deep/b") + ": Permission denied");
    EXPECT_TRUE(pathExists(in("tree/lib/deep/b")));
    EXPECT_FALSE(pathExistsNoFollow(in("tree/lib/a.jar")));
}

} // namespace
