#include "user_files.h"

#include "comum/as_user.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uid_t ownerOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_uid;
}

// Needs root, to hand files to another user; "nobody" exists on every Debian system.
TEST(UserFiles, OnlyAnEntryWithASingleNameIsHandedToTheUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "precisa de root";
    auto nobody = lookupUserIds("nobody");
    ASSERT_TRUE(nobody.ok()) << nobody.error.message;
    ScratchDir dir("user-files-", 0755);
    const std::string home = dir.path() + "/home";
    const std::string menu = joinPath(home, layout::userApplicationsDir);
    const std::string autostart = joinPath(home, layout::userAutostartDir);
    ASSERT_FALSE(makeDirs(menu, 0755));
    ASSERT_FALSE(makeDirs(autostart, 0755));
    ASSERT_EQ(::chown(home.c_str(), nobody.value.uid, nobody.value.gid), 0);

    // A root-owned file elsewhere that anyone may write (mode set past the file-creation mask), linked
    // into the menu folder as the user could; the autostart entry is root's own, as an older run left it.
    const std::string outside = dir.path() + "/outside";
    ASSERT_FALSE(writeFile(outside, "root's\n", 0666));
    ASSERT_EQ(::chmod(outside.c_str(), 0666), 0);
    const std::string menuEntry = joinPath(menu, layout::menuEntryName);
    const std::string autostartEntry = joinPath(autostart, layout::menuEntryName);
    ASSERT_EQ(::link(outside.c_str(), menuEntry.c_str()), 0);
    ASSERT_FALSE(writeFile(autostartEntry, "[Desktop Entry]\n", 0644));

    entregarAtalhosAoUsuario({.name = "nobody", .home = home});
    EXPECT_EQ(ownerOf(outside), 0u);
    EXPECT_EQ(ownerOf(autostartEntry), nobody.value.uid);
}

} // namespace
