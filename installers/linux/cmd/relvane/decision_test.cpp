/*
 * Runs handleUpdateDecision on a real GTK window for each row of a table and checks its three
 * visible effects: the exit codes recorded, whether the window closed, and whether the preferences
 * file was written. The rows share one home, so the recorder and the file are reset before each.
 */
#include "comum/update_config.h"
#include "decision.h"
#include "testing/offer_fixture.h"
#include "testing/screen_test_support.h"

using namespace screen_test;

namespace {

struct DecisionCase {
    const char* name;
    std::string downloadURL; // empty: not autonomous
    bool withConfigPath;
    UpdateDecision decision;
    std::vector<int> exits; // what the calling program sees; none when the window just closes
    bool windowCloses;
    bool snoozeSaved; // the preferences file holds 4.6.0 as snoozed
};

class DecisionTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        // Built after the base SetUp, from the fixture's home.
        configPath = home + "/.kovant/update_config.json";
    }
    UpdateOffer offer(const DecisionCase& c) {
        return offerFrom({.currentVersion = "4.5.1",
                          .newVersion = "4.6.0",
                          .downloadURL = c.downloadURL,
                          .configPath = c.withConfigPath ? configPath : ""});
    }
    std::string configPath;
};

// Any address makes the offer autonomous. The rows that use it all decline the update, so no
// download starts.
const std::string kAutonomous = "http://127.0.0.1:9/x.bin";

TEST_F(DecisionTest, Table) {
    const DecisionCase cases[] = {
        {"not autonomous, not now",
         "",
         true,
         {.update = false, .snooze = false, .always = false, .telemetry = true},
         {1},
         false,
         false},
        {"not autonomous, not now with snooze",
         "",
         true,
         {.update = false, .snooze = true, .always = false, .telemetry = true},
         {2},
         false,
         false},
        {"not autonomous, update",
         "",
         true,
         {.update = true, .snooze = true, .always = false, .telemetry = false},
         {0},
         false,
         false},
        {"autonomous, not now with snooze",
         kAutonomous,
         true,
         {.update = false, .snooze = true, .always = false, .telemetry = true},
         {},
         true,
         true},
        {"autonomous without a preferences path",
         kAutonomous,
         false,
         {.update = false, .snooze = true, .always = true, .telemetry = true},
         {},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers of the previous row would otherwise count as this row's exits or saved snooze.
        exits().clear();
        (void)removeTree(configPath);
        GtkWindow* w = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_widget_show(GTK_WIDGET(w));
        GtkWidget* alive = GTK_WIDGET(w);
        // GObject sets `alive` to null when the window goes away, which shows the closing without
        // touching a freed object.
        g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&alive));

        handleUpdateDecision(w, offer(c), c.decision);
        // Lets pending GTK events run before the effects are checked.
        pump();
        EXPECT_EQ(exits(), c.exits);
        EXPECT_EQ(alive == nullptr, c.windowCloses);
        if (c.snoozeSaved) {
            updateConfig cfg = loadConfig(configPath);
            EXPECT_FALSE(cfg.AlwaysUpdate);
            EXPECT_EQ(cfg.SnoozedVersions.count("4.6.0"), 1u);
        } else {
            EXPECT_FALSE(pathExists(configPath)) << "o arquivo de preferências só é escrito no modo autônomo";
        }
        if (alive) {
            // `alive` ends with this pass of the loop, so the window must not keep its address.
            g_object_remove_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&alive));
            gtk_widget_destroy(alive);
        }
    }
    // Searched once after the loop, as the log gathers the lines of all rows; the snoozing rows
    // without "always" write this one.
    EXPECT_NE(
        readText(home + "/.kovant/update.log")
            .find("decisão do usuário — atualizar: false, snooze: true, sempre: false, telemetria: true"),
        std::string::npos);
}

} // namespace
