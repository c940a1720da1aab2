/*
 * Checks the choice of JAR and Java program and the version taken from a JAR name, using files
 * made in a scratch directory. The AppDir fixture gives each of its tests an application root of
 * its own, and touch fills it as needed. The searches are called in verbose mode, because a failed
 * one would otherwise try to open an error dialog on the machine that runs the tests.
 */
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"
#include "java_discovery.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// A scratch application directory; HOME points into it so that the launcher's log stays there.
class AppDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // getenv returns null when HOME is not set, and a std::string must not be assigned from
        // null.
        if (const char* h = std::getenv("HOME"))
            oldHome = h;
        ::setenv("HOME", (root + "/home").c_str(), 1);
        ASSERT_FALSE(makeDirs(root + "/lib", 0755));
    }
    // The environment belongs to the whole process, so later tests would otherwise keep using this
    // test's directory as HOME.
    void TearDown() override { ::setenv("HOME", oldHome.c_str(), 1); }
    // The files stay empty because the searches look at names and at what exists, not at contents.
    void touch(const std::string& rel) {
        ASSERT_FALSE(makeDirs(dirName(root + "/" + rel), 0755));
        ASSERT_FALSE(writeFile(root + "/" + rel, "", 0755));
    }
    // Must stay declared before `root`, which is initialised from it.
    ScratchDir scratch_{"launcher-test-"};
    const std::string root = scratch_.path();
    std::string oldHome;
};

} // namespace

TEST_F(AppDir, JarChoice) {
    struct Case {
        std::vector<std::string> files; // below lib/
        std::vector<std::string> dirs;  // below lib/
        std::string want;               // "" for none
    };
    // The "kovant-signer-dir.JAR" row reaches the fallback listing, since its ending is not a
    // lower-case ".jar". Lower-case letters sort above upper-case ones, so the directory would be
    // chosen if the listing did not skip directories.
    const Case cases[] = {
        {{"kovant-signer-4.5.1.jar"}, {}, "kovant-signer-4.5.1.jar"},
        {{"kovant-signer-4.5.1.jar", "kovant-signer-4.6.0.jar"}, {}, "kovant-signer-4.6.0.jar"},
        // Byte order, not version order.
        {{"kovant-signer-4.5.1.jar", "kovant-signer-4.10.0.jar"}, {}, "kovant-signer-4.5.1.jar"},
        {{"kovant-signer-4.5.1.jar", "kovant-signer.jar"}, {}, "kovant-signer.jar"},
        // The case-sensitive pattern wins over the listing.
        {{"KOVANT-SIGNER-9.jar", "kovant-signer-4.5.1.jar"}, {}, "kovant-signer-4.5.1.jar"},
        {{"KOVANT-SIGNER-4.5.1.JAR"}, {}, "KOVANT-SIGNER-4.5.1.JAR"},
        {{"Kovant-Signer-4.5.1.jar", "KOVANT-SIGNER-4.6.0.JAR"}, {}, "Kovant-Signer-4.5.1.jar"},
        {{"KOVANT-SIGNER-4.5.1.JAR"}, {"kovant-signer-dir.JAR"}, "KOVANT-SIGNER-4.5.1.JAR"},
        {{"outro.jar", "kovant-signer-4.5.1.jar.bak"}, {}, ""},
        {{}, {}, ""},
    };
    // lib is rebuilt for each row, so a file left by an earlier row cannot be chosen.
    for (const auto& c : cases) {
        (void)removeTree(root + "/lib");
        ASSERT_FALSE(makeDirs(root + "/lib", 0755));
        for (const auto& f : c.files)
            touch("lib/" + f);
        for (const auto& d : c.dirs)
            ASSERT_FALSE(makeDirs(root + "/lib/" + d, 0755));
        std::string got = findKovantSignerJar(root, true);
        EXPECT_EQ(got, c.want.empty() ? "" : root + "/lib/" + c.want) << testing::PrintToString(c.files);
    }
}

TEST_F(AppDir, JarDirectoryMissing) {
    (void)removeTree(root + "/lib");
    // The pattern search and the fallback listing both fail to read the directory, which must end
    // as "not found".
    EXPECT_EQ(findKovantSignerJar(root, true), "");
}

TEST_F(AppDir, JavaPrefersJreOverJreAmd64) {
    // The steps build on each other: no runtime at first, then only jre_amd64, then both, where
    // jre must win.
    EXPECT_EQ(findJava(root, true), "");
    touch("jre_amd64/bin/java");
    EXPECT_EQ(findJava(root, true), root + "/jre_amd64/bin/java");
    touch("jre/bin/java");
    EXPECT_EQ(findJava(root, true), root + "/jre/bin/java");
}

TEST(InstalledVersion, FromJarName) {
    EXPECT_EQ(installedVersionFromJar("/x/lib/kovant-signer-4.5.1.jar"), "4.5.1");
    EXPECT_EQ(installedVersionFromJar("/x/lib/kovant-signer-4.5.1-SNAPSHOT.jar"), "4.5.1-SNAPSHOT");
    // With no "-" after the name the prefix does not match and only ".jar" is cut; the upper-case
    // name below keeps both ends.
    EXPECT_EQ(installedVersionFromJar("/x/lib/kovant-signer.jar"), "kovant-signer");
    EXPECT_EQ(installedVersionFromJar("/x/lib/KOVANT-SIGNER-4.5.1.JAR"), "KOVANT-SIGNER-4.5.1.JAR");
}
