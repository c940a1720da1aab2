#include "comum/as_user.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"
#include "comum/walk.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Needs root, to take another user's ids; "nobody" exists on every Debian system.
class AsUser : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "precisa de root";
        auto ids = lookupUserIds("nobody");
        ASSERT_TRUE(ids.ok()) << ids.error.message;
        nobody_ = ids.value;
        dir_ = ScratchDir("as-user-", 0755);
        home_ = dir_.path() + "/home";
        ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
        ASSERT_EQ(::chown(home_.c_str(), nobody_.uid, nobody_.gid), 0);
    }

    // Writes `name` below `relative` of the home as nobody.
    Error writeAsNobody(const std::string& relative, const std::string& name, const std::string& content) {
        auto r = runAsUser(nobody_, [&]() -> Result<std::string> {
            auto dir = openBelow(home_, relative, {.createDirs = true, .dirMode = 0755});
            if (!dir.ok())
                return {"", dir.error};
            return {"", replaceFileAt(dir.value.get(), name, content, {.refuseLinks = true}).error};
        });
        return r.error;
    }

    static uid_t ownerOf(const std::string& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_uid;
    }

    UserIds nobody_;
    ScratchDir dir_;
    std::string home_;
};

} // namespace

TEST_F(AsUser, WorkRunsWithTheUsersIdsAndItsAnswerComesBack) {
    auto r = runAsUser(nobody_, [] {
        return Result<std::string>{std::to_string(::getuid()) + " " + std::to_string(::geteuid()) + " " +
                                       std::to_string(::getgid()) + " " + std::to_string(::setuid(0)),
                                   {}};
    });
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.value, std::to_string(nobody_.uid) + " " + std::to_string(nobody_.uid) + " " +
                           std::to_string(nobody_.gid) + " -1");

    // The supplementary groups are the user's, none of root's: a file that only root's group may write
    // stays closed to the child.
    auto groups = runAsUser(nobody_, [] {
        std::vector<gid_t> g(static_cast<size_t>(::getgroups(0, nullptr)));
        g.resize(static_cast<size_t>(::getgroups(static_cast<int>(g.size()), g.data())));
        std::string out;
        for (gid_t id : g)
            out += std::to_string(id) + " ";
        return Result<std::string>{out, {}};
    });
    std::string expected;
    for (gid_t id : nobody_.groups)
        expected += std::to_string(id) + " ";
    EXPECT_EQ(groups.value, expected);
    const std::string rootGroupFile = dir_.path() + "/grupo-root";
    ASSERT_FALSE(writeFile(rootGroupFile, "original", 0600));
    ASSERT_EQ(::chmod(rootGroupFile.c_str(), 0660), 0);
    auto opened = runAsUser(nobody_, [&]() -> Result<std::string> {
        UniqueFd fd(::open(rootGroupFile.c_str(), O_WRONLY | O_CLOEXEC));
        return {fd ? "aberto" : "recusado", {}};
    });
    EXPECT_EQ(opened.value, "recusado");

    auto failed = runAsUser(nobody_, [] { return Result<std::string>{"", makeError("falhou aqui")}; });
    EXPECT_EQ(failed.error.message, "falhou aqui");

    auto crashed = runAsUser(nobody_, []() -> Result<std::string> {
        ::raise(SIGKILL);
        return {};
    });
    EXPECT_FALSE(crashed.ok());
}

TEST_F(AsUser, FilesAndDirectoriesBelongToTheUser) {
    ASSERT_FALSE(writeAsNobody(".local/share/applications", "a.desktop", "x\n"));
    for (const char* p :
         {"/.local", "/.local/share", "/.local/share/applications", "/.local/share/applications/a.desktop"})
        EXPECT_EQ(ownerOf(home_ + p), nobody_.uid) << p;
    EXPECT_EQ(readFile(home_ + "/.local/share/applications/a.desktop").value, "x\n");

    // Replaced: content and mode are the new ones.
    ASSERT_EQ(::chmod((home_ + "/.local/share/applications/a.desktop").c_str(), 0600), 0);
    ASSERT_FALSE(writeAsNobody(".local/share/applications", "a.desktop", "yy\n"));
    struct stat st {};
    ASSERT_EQ(::stat((home_ + "/.local/share/applications/a.desktop").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(readFile(home_ + "/.local/share/applications/a.desktop").value, "yy\n");
}

TEST_F(AsUser, LinksAreNeverFollowed) {
    // Root's, but writable by nobody (modes set past the file-creation mask): only the walk refuses it.
    std::string outside = dir_.path() + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(outside.c_str(), 0777), 0);
    ASSERT_FALSE(writeFile(outside + "/a.desktop", "original", 0666));
    ASSERT_EQ(::chmod((outside + "/a.desktop").c_str(), 0666), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (home_ + "/linked").c_str()), 0);
    ASSERT_EQ(::mkdir((home_ + "/d").c_str(), 0755), 0);
    ASSERT_EQ(::chown((home_ + "/d").c_str(), nobody_.uid, nobody_.gid), 0);
    ASSERT_EQ(::symlink((outside + "/a.desktop").c_str(), (home_ + "/d/a.desktop").c_str()), 0);

    EXPECT_TRUE(writeAsNobody("linked", "a.desktop", "changed"));     // a directory that is a link
    EXPECT_TRUE(writeAsNobody("linked/sub", "a.desktop", "changed")); // also when creating below it
    EXPECT_TRUE(writeAsNobody("d", "a.desktop", "changed"));          // the file itself is a link
    EXPECT_TRUE(writeAsNobody("..", "a.desktop", "changed"));         // climbing out
    EXPECT_EQ(readFile(outside + "/a.desktop").value, "original");
    EXPECT_FALSE(pathExists(outside + "/sub"));
    EXPECT_FALSE(pathExists(dir_.path() + "/a.desktop"));
    struct stat st {};
    ASSERT_EQ(::lstat((home_ + "/d/a.desktop").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays as it was";
}

TEST_F(AsUser, AFifoInTheFilesPlaceIsReplacedWithoutBlocking) {
    ASSERT_EQ(::mkfifo((home_ + "/a.desktop").c_str(), 0666), 0);
    ASSERT_EQ(::chown((home_ + "/a.desktop").c_str(), nobody_.uid, nobody_.gid), 0);
    EXPECT_FALSE(writeAsNobody("", "a.desktop", "x"));
    EXPECT_EQ(readFile(home_ + "/a.desktop").value, "x");
}

TEST_F(AsUser, AFileOfRootsInTheUsersFolderIsReplaced) {
    ASSERT_FALSE(writeFile(home_ + "/a.desktop", "old", 0644)); // as an earlier root installation left it
    auto r = replaceFile(home_ + "/a.desktop", "new", {.refuseLinks = true, .asUser = nobody_});
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(readFile(home_ + "/a.desktop").value, "new");
    EXPECT_EQ(ownerOf(home_ + "/a.desktop"), nobody_.uid);
    // Where the user may not write, the child's refusal comes back.
    EXPECT_FALSE(replaceFile(dir_.path() + "/a.desktop", "new", {.asUser = nobody_}).ok());
    EXPECT_FALSE(pathExists(dir_.path() + "/a.desktop"));
}

// A program run for root on the user's behalf: the user's ids and home, no start-up file of the user's
// read, and ended at its time limit together with what it started.
TEST_F(AsUser, ProgramRunsAsTheUserWithinItsTimeLimit) {
    ASSERT_FALSE(writeFile(home_ + "/.profile", "sleep 1000\n", 0644));
    nobody_.home = home_;
    ProcessResult r = runProgramAsUser(nobody_, {.argv = {"sh", "-c", "id -u; id -g; echo \"$HOME $USER\""},
                                                 .captureOutput = true,
                                                 .timeLimit = std::chrono::seconds(60)});
    ASSERT_TRUE(r.success()) << r.describe();
    EXPECT_EQ(r.out,
              std::to_string(nobody_.uid) + "\n" + std::to_string(nobody_.gid) + "\n" + home_ + " nobody\n");

    ProcessResult held = runProgramAsUser(
        nobody_, {.argv = {"sh", "-c", "sleep 1000 & wait"}, .timeLimit = std::chrono::milliseconds(300)});
    EXPECT_TRUE(held.timedOut);
    EXPECT_FALSE(held.success());
}

// The user can stop the child that works as the user (it has the user's ids): root's wait ends at its
// limit, and the child ends with what it started.
TEST_F(AsUser, AStoppedChildIsKilledAtTheLimit) {
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    UniqueFd heldRead(held[0]);
    UniqueFd heldWrite(held[1]);
    auto r = runAsUser(
        nobody_,
        [&]() -> Result<std::string> {
            if (::fork() == 0) { // holds the pipe open for as long as it lives
                ::pause();
                _exit(0);
            }
            ::raise(SIGSTOP);
            return {"não parou", {}};
        },
        std::chrono::milliseconds(300));
    EXPECT_NE(r.error.message.find("não terminou em 300 ms e foi encerrado"), std::string::npos)
        << r.error.message;
    // Both holders gone: the pipe reaches its end (the poll limit only keeps a fault from hanging).
    heldWrite.reset();
    pollfd p{heldRead.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60'000), 1);
    char c;
    EXPECT_EQ(::read(heldRead.get(), &c, 1), 0);

    // A program run for root whose child the program itself stops counts as run out of time.
    ProcessResult stopped = runProgramAsUser(
        nobody_, {.argv = {"sh", "-c", "kill -STOP $PPID"}, .timeLimit = std::chrono::milliseconds(300)});
    EXPECT_TRUE(stopped.timedOut) << stopped.describe();
}

TEST_F(AsUser, UnknownUser) {
    EXPECT_FALSE(lookupUserIds("no-such-user-qk").ok());
    EXPECT_FALSE(lookupUserIds("").ok());
}
