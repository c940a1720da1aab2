#include "comum/durable_write.h"
#include "comum/user_log.h"

#include "comum/files.h"
#include "comum/testing/scratch_dir.h"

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

} // namespace
