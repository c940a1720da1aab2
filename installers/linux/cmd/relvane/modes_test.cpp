/*
 * Drives the windows of modes.h without a GtkApplication. Each window test opens one, lets the
 * pending events run, reads its title and widgets, then closes it or presses its button and looks
 * at the exit codes that were recorded. The icon test opens no window and checks which file is
 * picked from a folder.
 */
#include "comum/durable_write.h"
#include "comum/files.h"
#include "modes.h"
#include "testing/offer_fixture.h"
#include "testing/screen_test_support.h"
#include "window_icon.h"

using namespace screen_test;

class ModesTest : public ScreenTest {
  protected:
    void TearDown() override {
        // Stays null in a test that opens no window; an opened window goes before the base class
        // tears down.
        if (opened)
            gtk_widget_destroy(GTK_WIDGET(opened));
        ScreenTest::TearDown();
    }
    GtkWindow* opened = nullptr;
};

TEST_F(ModesTest, InstallationWindowCloseButtonEndsWithCodeOneAtAnyScreen) {
    opened = openInstallationWindow(nullptr, offerFrom({.newVersion = "4.5.1"}), "/x.bin", "notas", "");
    pump();
    EXPECT_STREQ(gtk_window_get_title(opened), "Quilmar Kovant - Instalacao");
    int w = 0, h = 0;
    gtk_window_get_default_size(opened, &w, &h);
    EXPECT_EQ(w, 560);
    EXPECT_EQ(h, 540);
    EXPECT_TRUE(find(GTK_WIDGET(opened), GTK_TYPE_TEXT_VIEW, "Instalando Quilmar Kovant 4.5.1", true));
    // gtk_window_close only queues the close, so the exit code is read after another pump.
    gtk_window_close(opened);
    pump();
    EXPECT_EQ(exits(), std::vector<int>{1});
    // The handler records the code and leaves the window in place; TearDown destroys it.
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(opened)));
}

TEST_F(ModesTest, TestErrorWindowShowsTheSampleFailure) {
    opened = openTestErrorWindow(nullptr);
    pump();
    EXPECT_STREQ(gtk_window_get_title(opened), "Quilmar Kovant - Teste da tela de erro");
    EXPECT_TRUE(label(GTK_WIDGET(opened), "✗  Instalação falhou"));
    auto views = textViews(GTK_WIDGET(opened));
    ASSERT_EQ(views.size(), 1u);
    // rfind with position 0 can match only at the start, so this checks the beginning of the text.
    EXPECT_EQ(views[0].rfind("A instalação falhou.\n\nOcorreu um erro ao instalar o Quilmar Kovant.", 0), 0u);
    EXPECT_NE(views[0].find("tar: Exiting with failure status due to previous errors"), std::string::npos);
    ASSERT_TRUE(click(GTK_WIDGET(opened), "Fechar"));
    EXPECT_EQ(exits(), std::vector<int>{1});
}

TEST_F(ModesTest, WindowIconPrefersTheInstallerIcon) {
    std::string src = std::string(QK_TEST_SOURCE_DIR) + "/installers/linux/cmd/tarvell/staging/";
    std::string appdir = home + "/appdir";
    EXPECT_FALSE(makeDirs(appdir, 0700));
    EXPECT_EQ(setWindowIconFrom(appdir), "");
    EXPECT_FALSE(writeFile(appdir + "/kovant-signer.png", readText(src + "kovant-signer.png"), 0644));
    EXPECT_EQ(setWindowIconFrom(appdir), appdir + "/kovant-signer.png");
    EXPECT_FALSE(writeFile(appdir + "/instalador-icon.png", readText(src + "instalador-icon.png"), 0644));
    // Both icons are in the folder by now, so this result shows the precedence.
    EXPECT_EQ(setWindowIconFrom(appdir), appdir + "/instalador-icon.png");
    EXPECT_EQ(setWindowIconFrom(""), "");
}
