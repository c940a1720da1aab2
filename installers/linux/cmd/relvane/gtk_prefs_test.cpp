/*
 * Checks that an empty preferences file gets an empty JSON object, and that absent or filled files
 * are left alone.
 */
#include "comum/durable_write.h"
#include "gtk_prefs.h"
#include "relvane_options.h"
#include "testing/screen_test_support.h"

using screen_test::readText;

class PrefsTest : public screen_test::ScreenTest {};

TEST_F(PrefsTest, EmptyFileIsRepairedMissingAndFilledOnesAreLeft) {
    std::string path = home + "/.config/org.kovant.updatechecker/preferences.json";
    EXPECT_EQ(preferencesFilePath(applicationId), path);

    ensurePreferencesFile(applicationId);
    EXPECT_FALSE(pathExists(path)) << "um arquivo ausente continua ausente";

    EXPECT_FALSE(makeDirs(dirName(path), 0700));
    EXPECT_FALSE(writeFile(path, "", 0600));
    ensurePreferencesFile(applicationId);
    EXPECT_EQ(readText(path), "{}\n");

    // Any content, whatever its form, keeps the file as it is; only a length of zero calls for the
    // repair.
    EXPECT_FALSE(writeFile(path, "{\"x\": 1}", 0600));
    ensurePreferencesFile(applicationId);
    EXPECT_EQ(readText(path), "{\"x\": 1}");
}

TEST_F(PrefsTest, FollowsXdgConfigHome) {
    ::setenv("XDG_CONFIG_HOME", (home + "/cfg").c_str(), 1);
    // An absolute XDG_CONFIG_HOME takes the place of ~/.config in the path.
    std::string path = home + "/cfg/org.kovant.updatechecker/preferences.json";
    EXPECT_FALSE(makeDirs(dirName(path), 0700));
    EXPECT_FALSE(writeFile(path, "", 0600));
    ensurePreferencesFile(applicationId);
    EXPECT_EQ(readText(path), "{}\n");
}
