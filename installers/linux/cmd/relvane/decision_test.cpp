#include "comum/update_config.h"
#include "decision.h"
#include "relvane_options.h"
#include "testing/screen_test_support.h"

using namespace screen_test;

class DecisionTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        configPath = home + "/.kovant/update_config.json";
    }
    void TearDown() override {
        setRelvaneOptions({});
        ScreenTest::TearDown();
    }
    void options(const std::string& downloadURL, const std::string& preferencesPath) {
        RelvaneOptions o;
        o.currentVersion = "4.5.1";
        o.newVersion = "4.6.0";
        o.downloadURL = downloadURL;
        o.configPath = preferencesPath;
        setRelvaneOptions(o);
    }
    std::string configPath;
};

TEST_F(DecisionTest, WithoutDownloadURLOnlyTheExitCodeTellsTheChoice) {
    options("", configPath);
    handleUpdateDecision(window, false, false, false, true);
    handleUpdateDecision(window, false, true, false, true);
    handleUpdateDecision(window, true, true, false, false);
    EXPECT_EQ(exits(), (std::vector<int>{1, 2, 0}));
    EXPECT_FALSE(pathExists(configPath)) << "o arquivo de preferências só é escrito no modo autônomo";
    EXPECT_NE(
        readText(home + "/.kovant/update.log")
            .find("decisão do usuário — atualizar: false, snooze: true, sempre: false, telemetria: true"),
        std::string::npos);
}

TEST_F(DecisionTest, AutonomousNotNowRecordsTheSnoozeAndClosesTheWindow) {
    options("http://127.0.0.1:9/x.bin", configPath);
    handleUpdateDecision(window, false, true, false, true);
    EXPECT_TRUE(exits().empty());
    EXPECT_FALSE(windowAlive());
    updateConfig cfg = loadConfig(configPath);
    EXPECT_FALSE(cfg.AlwaysUpdate);
    ASSERT_EQ(cfg.SnoozedVersions.count("4.6.0"), 1u);
}

TEST_F(DecisionTest, AutonomousWithoutConfigPathWritesNothing) {
    options("http://127.0.0.1:9/x.bin", "");
    handleUpdateDecision(window, false, true, true, true);
    EXPECT_FALSE(windowAlive());
    EXPECT_FALSE(pathExists(configPath));
}
