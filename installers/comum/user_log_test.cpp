#include "comum/durable_write.h"
#include "comum/user_log.h"

#include "comum/as_user.h"
#include "comum/files.h"
#include "comum/safe_file.h"
#include "comum/testing/scratch_dir.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class UserLog : public testing::Test {
  protected:
    ScratchDir scratch_{"user-log-"};
    const std::string home_ = scratch_.path();
};

TEST_F(UserLog, AppendsLinesBelowTheHomeAndMakesKovant) {
    appendUserLogTextIn(home_, "uninstall.log", "um\n");
    appendUserLogTextIn(home_, "uninstall.log", "dois\n");
    auto text = readFile(home_ + "/.kovant/uninstall.log");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value, "um\ndois\n");
}

// A root program may log with a user's HOME: neither a linked ".kovant" nor a linked log file may
// carry its line to the link's target.
TEST_F(UserLog, NeverWritesThroughALink) {
    const std::string target = home_ + "/alvo";
    ASSERT_FALSE(writeFile(target, "intacto\n", 0644));

    ASSERT_EQ(::mkdir((home_ + "/.kovant").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(target.c_str(), (home_ + "/.kovant/uninstall.log").c_str()), 0);
    appendUserLogTextIn(home_, "uninstall.log", "linha\n");

    const std::string otherHome = home_ + "/outra";
    ASSERT_EQ(::mkdir(otherHome.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(home_.c_str(), (otherHome + "/.kovant").c_str()), 0);
    appendUserLogTextIn(otherHome, "alvo", "linha\n");

    EXPECT_EQ(readFile(target).value, "intacto\n");
}

TEST_F(UserLog, NoHomeWritesNothing) {
    appendUserLogTextIn("", "uninstall.log", "linha\n"); // must not fall back to the working directory
    EXPECT_FALSE(pathExistsNoFollow(".kovant/uninstall.log"));
}

// Root with a user's HOME: a link in a middle component of the home leads to a directory of root's
// that the user could write (0777, files 0666), so that only the refusal of links keeps each operation
// in the home; without the link the same operations work and what they make is the user's.
TEST(UserFiles, RootActsInAHomeAsItsOwnerAndNeverThroughALinkOnTheWay) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "precisa de root";
    auto nobody = lookupUserIds("nobody");
    ASSERT_TRUE(nobody.ok()) << nobody.error.message;
    const ScratchDir scratch("user-files-", 0755);
    const std::string home = scratch.path() + "/home";
    const std::string open = scratch.path() + "/aberto";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), nobody.value.uid, nobody.value.gid), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    ASSERT_FALSE(replaceFile(open + "/alvo", "de root\n", {.mode = 0666}).error);
    ASSERT_EQ(::symlink(open.c_str(), (home + "/.config").c_str()), 0);
    ASSERT_EQ(::lchown((home + "/.config").c_str(), nobody.value.uid, nobody.value.gid), 0);
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.c_str(), 1);

    const std::string linked = home + "/.config/alvo";
    const struct {
        const char* name;
        std::function<Error()> act;
    } refused[] = {
        {"replace", [&] { return replaceUserFile(linked, "novo\n", 0644); }},
        {"append", [&] { return appendUserFile(linked, "mais\n"); }},
        {"remove", [&] { return removeUserFile(linked); }},
        {"read", [&] { return readRegularFile(linked, 1024, LinksRefused::InEveryComponent).error; }},
        {"new below", [&] { return replaceUserFile(home + "/.config/novo/x", "x", 0644); }},
    };
    for (const auto& c : refused)
        EXPECT_TRUE(c.act()) << c.name;
    EXPECT_FALSE(userFileExists(linked));
    EXPECT_EQ(readFile(open + "/alvo").value, "de root\n");
    EXPECT_EQ(listDirectory(open).value, std::vector<std::string>{"alvo"});

    const std::string entry = home + "/.local/autostart/entrada";
    ASSERT_FALSE(replaceUserFile(entry, "entrada\n", 0600));
    EXPECT_EQ(readRegularFile(entry, 1024, LinksRefused::InEveryComponent).value, "entrada\n");
    for (const std::string& made : {home + "/.local", home + "/.local/autostart", entry}) {
        struct stat st {};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_uid, nobody.value.uid) << made;
    }
    EXPECT_FALSE(removeUserFile(entry));
    EXPECT_FALSE(userFileExists(entry));
    ::setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
