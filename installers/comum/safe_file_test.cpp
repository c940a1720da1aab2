/*
 * Checks readRegularFile against real objects in a scratch directory. One test runs a table of
 * things to refuse through both link-refusing modes and looks for the reason in the message. The
 * other reads a file exactly at the limit and then shows where the two modes differ, on a link
 * among the directories.
 */
#include "comum/durable_write.h"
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

// One row of the refusal table. The lambdas capture nothing, so they convert to the plain function
// pointer. Rows for devices ignore the path given and return their own.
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
    // Both modes must give the same reasons, although one opens the file directly and the other
    // goes through openNoLinks.
    for (LinksRefused links : {LinksRefused::InLastComponent, LinksRefused::InEveryComponent})
        for (const RefusedCase& c : kRefused) {
            // Every row plants at the same name, so the cleanup below must run before the next
            // one. It removes path("case") and not p, because p may be /dev/zero. The link row
            // also leaves a ".target" file behind.
            std::string p = c.plant(path("case"));
            auto r = readRegularFile(p, 100, links);
            EXPECT_FALSE(r.ok()) << c.what;
            EXPECT_NE(r.error.message.find(c.reason), std::string::npos) << c.what << ": " << r.error.message;
            EXPECT_TRUE(r.value.empty()) << c.what;
            (void)removeTree(path("case"));
            (void)removeTree(path("case.target"));
        }
}

TEST_F(SafeFile, ReadsARegularFileUpToTheLimit) {
    (void)writeFile(path("ok"), std::string(100, 'x'), 0644);
    // The limit is inclusive: 100 bytes pass here, while the table above has 101 refused.
    auto r = readRegularFile(path("ok"), 100);
    ASSERT_TRUE(r.ok()) << r.error.message;
    EXPECT_EQ(r.value, std::string(100, 'x'));

    EXPECT_TRUE(readRegularFile(path("ok"), 100, LinksRefused::InEveryComponent).ok());

    // A link in a directory component is the caller's own directory choice, not the file's; unless the
    // directories are someone else's, and then it is refused too.
    ASSERT_EQ(::symlink(dir_.path().c_str(), path("dirlink").c_str()), 0);
    // The default mode looks at the last component only, and "ok" is a regular file, so the linked
    // directory is accepted.
    EXPECT_TRUE(readRegularFile(path("dirlink/ok"), 100).ok());
    auto through = readRegularFile(path("dirlink/ok"), 100, LinksRefused::InEveryComponent);
    EXPECT_NE(through.error.message.find("link simbólico"), std::string::npos) << through.error.message;
}

} // namespace
