/*
 * Checks what detection lists and in which order, against a fake system that supplies the
 * packages, the query tools and the files of the home directory. Results are flattened to
 * "type|name|path|package" lines, so one comparison covers all four fields and the order. The
 * later tests set HOME themselves, after the fake system is built, to check that an unusable home
 * adds no folders to the scan.
 */
#include "detection.h"

#include "fake_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// An empty field leaves two bars side by side: a package has no path, hence
// "Debian|quilmar-kovant||quilmar-kovant".
std::vector<std::string> described(const std::vector<InstallItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i.Type + "|" + i.Name + "|" + i.Path + "|" + i.Package);
    return out;
}

TEST(DetectPackages, DebianLinesGiveTheirFirstField) {
    FakeSystem fs;
    // The line is trimmed before it is cut at the tab, so the leading spaces do not yield an empty
    // name; the blank line and the tab-only line yield no item.
    fs.installDebian("  quilmar-kovant\t4.0.0  \n\n\t\n");
    EXPECT_EQ(described(detectDebian()), (std::vector<std::string>{"Debian|quilmar-kovant||quilmar-kovant"}));
}

TEST(DetectPackages, RpmLinesInTheQueryOrder) {
    FakeSystem fs;
    // The query is anchored at the start and ignores case: "other-quilmar-kovant-1" is left out
    // while the capitalised extras package is kept.
    fs.installRpm({"bash-5.1-1.x86_64", "quilmar-kovant-4.1-1.x86_64", "Quilmar-Kovant-Extras-1-1.noarch",
                   "other-quilmar-kovant-1"});
    EXPECT_EQ(
        described(detectRPM()),
        (std::vector<std::string>{"RPM|quilmar-kovant-4.1-1.x86_64||quilmar-kovant-4.1-1.x86_64",
                                  "RPM|Quilmar-Kovant-Extras-1-1.noarch||Quilmar-Kovant-Extras-1-1.noarch"}));
}

TEST(DetectPackages, MissingQueryToolsGiveNothing) {
    FakeSystem fs;
    fs.installDebian();
    fs.installRpm({"quilmar-kovant-4.1-1.x86_64"});
    // Both packages are in place first, so an empty result comes from the missing tools and not
    // from an empty database.
    fs.removeTool("dpkg-query");
    fs.removeTool("rpm");
    EXPECT_TRUE(detectDebian().empty());
    EXPECT_TRUE(detectRPM().empty());
}

// Files, then Debian, then RPM; nothing is merged across them.
TEST(DetectAll, FilesThenPackages) {
    FakeSystem fs;
    fs.installDebian();
    fs.installRpm({"quilmar-kovant-4.1-1.x86_64"});
    // Created in another order than expected below: Applications is scanned before .local/bin, and
    // inside it "a-kovant." comes before "b-kovant.AppImage".
    std::string bin = fs.addHomeFile(".local/bin/quilmar-kovant");
    std::string app = fs.addHomeFile("Applications/b-kovant.AppImage");
    std::string old = fs.addHomeFile("Applications/a-kovant.");
    EXPECT_EQ(described(detectAll()),
              (std::vector<std::string>{"|a-kovant.|" + old + "|", "AppImage|b-kovant.AppImage|" + app + "|",
                                        "Isolado|quilmar-kovant|" + bin + "|",
                                        "Debian|quilmar-kovant||quilmar-kovant",
                                        "RPM|quilmar-kovant-4.1-1.x86_64||quilmar-kovant-4.1-1.x86_64"}));
}

// An application image, a stand-alone copy or an old portable file is listed by its own name; an image
// only when the name mentions the product.
TEST(Detects, NamesThatAreOurs) {
    struct Case {
        const char* name;
        const char* type; // nullptr: not listed
    };
    // Names are compared in lower case but reported as written. "quilmar-kovant.sh" names the
    // product yet is neither an exact stand-alone name nor one with a final dot; "tool." has the
    // dot but not the product.
    const Case cases[] = {
        {"Some-Tool.AppImage", nullptr},
        {"krita.appimage", nullptr},
        {"Kovant.APPIMAGE", "AppImage"},
        {"Quilmar-Kovant-4.0-x86_64.AppImage", "AppImage"},
        {"old-QUILMAR.appimage", "AppImage"},
        {"Quilmar-Kovant", "Isolado"},
        {"kovant-signer", "Isolado"},
        {"quilmar-kovant.sh", nullptr},
        {"quilmar-old.", ""},
        {"tool.", nullptr},
    };
    for (const auto& c : cases) {
        // A new system for each name, so a file of an earlier case cannot show up in the list.
        FakeSystem fs;
        std::string path = fs.addHomeFile(std::string("Applications/") + c.name);
        auto items = detects();
        // The null pointer has to be told from "", which is the type of a listed old-format file.
        if (!c.type) {
            EXPECT_TRUE(items.empty()) << c.name;
            continue;
        }
        EXPECT_EQ(described(items),
                  (std::vector<std::string>{std::string(c.type) + "|" + c.name + "|" + path + "|"}))
            << c.name;
    }
}

// A home of "/" is no home: no /.kovant, no /Applications.
TEST(Home, RootOrEmptyIsNoHome) {
    FakeSystem fs;
    // "//" and "/./" are caught because the path is cleaned before it is compared with "/".
    for (const char* value : {"", "/", "//", "/./"}) {
        ::setenv("HOME", value, 1);
        EXPECT_EQ(homeFromEnvironment(), "") << value;
    }
    ::setenv("HOME", "/home/ana", 1);
    EXPECT_EQ(homeFromEnvironment(), "/home/ana");
}

// With no home directory, no folder relative to the working directory is scanned.
TEST(Detects, NoHomeNoHomeFolders) {
    FakeSystem fs;
    fs.addHomeFile("Applications/x-kovant.AppImage");
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    // Moved to where the Applications folder lies: a scan of a relative "Applications", built from
    // the empty home, would find the image.
    ASSERT_EQ(::chdir(fs.home().c_str()), 0);
    ::setenv("HOME", "", 1);
    auto items = detects();
    // Restored before the result is checked, so later tests start from the original directory.
    ASSERT_EQ(::chdir(cwd), 0);
    // The message is evaluated only on failure, when the list has a first element.
    EXPECT_TRUE(items.empty()) << described(items)[0];
}

} // namespace
