/*
 * Checks the autostart entry on disk and the screen that controls it. Each test works in the
 * fixture's own home, calls setAutostart directly or presses "Aplicar e Fechar", and then reads
 * the entry and the update log. One test needs root, because it gives the home to another user and
 * plants a link in it.
 */
#include "comum/as_user.h"
#include "comum/durable_write.h"
#include "post_install.h"
#include "testing/screen_test_support.h"

using namespace screen_test;

namespace {
// The full expected text, compared byte for byte, so a changed key, order or line break in the
// entry fails.
const std::string kEntry =
    "[Desktop Entry]\nType=Application\nName=Quilmar Kovant\nExec=/opt/kovant/tool/quilmar-kovant\n"
    "Icon=kovant-signer\nHidden=false\nNoDisplay=false\nX-GNOME-Autostart-enabled=true\n";
}

class PostInstallTest : public ScreenTest {
  protected:
    std::string entryPath() { return home + "/.config/autostart/kovant-signer.desktop"; }
    GtkWidget* box() { return find(root(), GTK_TYPE_CHECK_BUTTON, "Iniciar automaticamente com o sistema"); }
    bool checked() { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box())); }
};

TEST_F(PostInstallTest, SetAutostartWritesTheExactEntryAndRemovesIt) {
    EXPECT_EQ(autostartPath(), entryPath());
    EXPECT_FALSE(isAutostartEnabled());
    EXPECT_FALSE(setAutostart("/opt/kovant/tool/quilmar-kovant", false)) << "ausente conta como sucesso";
    EXPECT_FALSE(makeDirs(dirName(entryPath()), 0755));
    // Other contents and another mode are already in place, so the exact comparison below proves a
    // replacement and not an append.
    EXPECT_FALSE(writeFile(
        entryPath(), "conteúdo antigo e bem mais comprido do que a entrada nova, que o substitui\n", 0600));
    ASSERT_FALSE(setAutostart("/opt/kovant/tool/quilmar-kovant", true));
    EXPECT_EQ(readText(entryPath()), kEntry);
    EXPECT_TRUE(isAutostartEnabled());
    ASSERT_FALSE(setAutostart("/opt/kovant/tool/quilmar-kovant", false));
    EXPECT_FALSE(pathExists(entryPath()));
}

// Root with the user's HOME, whose ~/.config leads to a folder of root's standing for /etc/xdg, open to
// everyone so that only the refusal of the link protects it: turning autostart off or on leaves the
// system's entry as it was.
TEST_F(PostInstallTest, AsRootALinkedConfigFolderNeverReachesTheSystemEntry) {
    // Only root can give the home to another user with chown.
    if (::geteuid() != 0)
        GTEST_SKIP() << "precisa de root";
    auto nobody = lookupUserIds("nobody");
    ASSERT_TRUE(nobody.ok()) << nobody.error.message;
    // Others need search permission on the test folder to reach the home inside it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), nobody.value.uid, nobody.value.gid), 0);
    const std::string xdg = dir_ + "/xdg";
    const std::string systemEntry = xdg + "/autostart/kovant-signer.desktop";
    ASSERT_FALSE(makeDirs(xdg + "/autostart", 0777));
    // chmod is not subject to the umask, so the folder is open to everyone whatever mode makeDirs
    // left.
    ASSERT_EQ(::chmod((xdg + "/autostart").c_str(), 0777), 0);
    ASSERT_FALSE(writeFile(systemEntry, "do sistema\n", 0666));
    ASSERT_EQ(::symlink(xdg.c_str(), (home + "/.config").c_str()), 0);
    // lchown changes the link itself; chown would follow it and give away the folder it points to.
    ASSERT_EQ(::lchown((home + "/.config").c_str(), nobody.value.uid, nobody.value.gid), 0);

    EXPECT_FALSE(isAutostartEnabled());
    (void)setAutostart("/opt/kovant/tool/quilmar-kovant", false);
    // The result of turning it off is ignored, as what counts is that the file behind the link is
    // still there and unchanged.
    EXPECT_EQ(readText(systemEntry), "do sistema\n");
    // Here an Error is expected: the entry cannot be written through the link, and the caller must
    // learn of it.
    EXPECT_TRUE(setAutostart("/opt/kovant/tool/quilmar-kovant", true));
    EXPECT_EQ(readText(systemEntry), "do sistema\n");
    // The listing also shows that no temporary file was left beside the entry.
    EXPECT_EQ(listDirectory(xdg + "/autostart").value, std::vector<std::string>{"kovant-signer.desktop"});
}

TEST_F(PostInstallTest, AfterAnInstallationTheBoxIsCheckedAndApplyWritesTheEntry) {
    showPostInstall(window, "4.5.1", "/opt/kovant/tool/quilmar-kovant", false, Operation::Installation);
    pump();
    EXPECT_TRUE(label(root(), "✓  Quilmar Kovant 4.5.1 instalado!"));
    EXPECT_TRUE(label(root(), "A nova versão já está sendo aberta."));
    EXPECT_TRUE(label(root(), "Versões anteriores foram removidas automaticamente."));
    EXPECT_TRUE(find(root(), GTK_TYPE_LABEL, "\nTelefone: ", true));
    EXPECT_TRUE(checked());
    ASSERT_TRUE(click(root(), "Aplicar e Fechar"));
    EXPECT_EQ(readText(entryPath()), kEntry);
    EXPECT_FALSE(windowAlive());
    // This window just closes; unlike the failure screen, it asks for no exit code.
    EXPECT_TRUE(exits().empty());
    EXPECT_NE(readText(home + "/.kovant/update.log").find("autostart: true"), std::string::npos);
}

TEST_F(PostInstallTest, AfterAnUpdateTheBoxFollowsTheExistingEntry) {
    showPostInstall(window, "4.6.0", "/opt/kovant/tool/quilmar-kovant", false, Operation::Update);
    pump();
    // There is no entry in this home, so after an update the box starts clear, and applying it
    // creates nothing.
    EXPECT_FALSE(checked());
    ASSERT_TRUE(click(root(), "Aplicar e Fechar"));
    EXPECT_FALSE(pathExists(entryPath()));
    EXPECT_NE(readText(home + "/.kovant/update.log").find("autostart: false"), std::string::npos);
}

TEST_F(PostInstallTest, UncheckingAfterAnUpdateRemovesOnlyThePerUserEntry) {
    // The entry names another program, yet the box is checked below, because only the file's
    // presence is looked at.
    ASSERT_FALSE(setAutostart("/antigo", true));
    showPostInstall(window, "4.6.0", "/opt/kovant/tool/quilmar-kovant", false, Operation::Update);
    pump();
    EXPECT_TRUE(checked());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box()), FALSE);
    ASSERT_TRUE(click(root(), "Aplicar e Fechar"));
    EXPECT_FALSE(pathExists(entryPath()));
}

TEST_F(PostInstallTest, AFailedWriteIsLoggedAndTheWindowStillCloses) {
    // A regular file where the .config folder should be makes it impossible to create the entry.
    EXPECT_FALSE(writeFile(home + "/.config", "um arquivo", 0644));
    showPostInstall(window, "4.5.1", "/opt/kovant/tool/quilmar-kovant", false, Operation::Installation);
    pump();
    ASSERT_TRUE(click(root(), "Aplicar e Fechar"));
    EXPECT_FALSE(windowAlive());
    // The prefix is enough, since the rest of the line is the error's own message.
    EXPECT_NE(readText(home + "/.kovant/update.log").find("ERRO ao configurar autostart: "),
              std::string::npos);
}
