/*
 * Drives the real window against a prepared system and checks what a person would see and what is
 * removed. Each test sets up its installations first, since opening the window runs the detection,
 * then ticks boxes, clicks the button and reads the labels again. Modal dialogs do not wait for a
 * person: a script put in place of the dialog runner records each one and answers it with a chosen
 * button. The click returns after the whole removal, so the checks can follow it directly.
 */
#include "window.h"

#include "comum/files.h"
#include "fake_system.h"
#include "installed_tree.h"

#include <gtest/gtest.h>
#include <map>

namespace {

// Puts the parent before its children, so the results follow the order of the widget tree.
// gtk_container_forall also visits internal children, which gtk_container_foreach would leave out.
void collect(GtkWidget* widget, std::vector<GtkWidget*>& out) {
    out.push_back(widget);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(
            GTK_CONTAINER(widget),
            [](GtkWidget* child, gpointer data) {
                // The C callback can capture nothing, so the output vector travels through the
                // user data pointer.
                collect(child, *static_cast<std::vector<GtkWidget*>*>(data));
            },
            &out);
}

std::vector<GtkWidget*> allWidgets(GtkWidget* root) {
    std::vector<GtkWidget*> out;
    collect(root, out);
    return out;
}

// Skips hidden labels and those inside buttons, so for the main window the heading is entry 0 and
// the item descriptions follow in list order.
std::vector<std::string> labelTexts(GtkWidget* root) {
    std::vector<std::string> texts;
    for (GtkWidget* w : allWidgets(root))
        if (GTK_IS_LABEL(w) && gtk_widget_get_visible(w) && !gtk_widget_get_ancestor(w, GTK_TYPE_BUTTON))
            texts.push_back(gtk_label_get_text(GTK_LABEL(w)));
    return texts;
}

// The order is that of the rows, which lets a test choose an item by its index.
std::vector<GtkWidget*> checkBoxes(GtkWidget* root) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* w : allWidgets(root))
        if (GTK_IS_CHECK_BUTTON(w))
            out.push_back(w);
    return out;
}

// A check button is a GtkButton too and is left out here. The label is tested for null before the
// comparison, since comparing a string with a null pointer is undefined. Gives null when no button
// matches, which the callers check.
GtkWidget* buttonLabelled(GtkWidget* root, const std::string& text) {
    for (GtkWidget* w : allWidgets(root))
        if (GTK_IS_BUTTON(w) && !GTK_IS_CHECK_BUTTON(w) && gtk_button_get_label(GTK_BUTTON(w)) &&
            text == gtk_button_get_label(GTK_BUTTON(w)))
            return w;
    return nullptr;
}

// Clicks as a person can: only a button that is shown and enabled.
void click(GtkWidget* button) {
    // A failed ASSERT leaves this helper but not the test that called it, so the test's own checks
    // still run afterwards.
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(gtk_widget_get_visible(button));
    ASSERT_TRUE(gtk_widget_get_mapped(button));
    ASSERT_TRUE(gtk_widget_is_sensitive(button));
    gtk_button_clicked(GTK_BUTTON(button));
}

// Handles what is queued, such as mapping and layout, so that the checks see the window in its
// final state.
void settle() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// Searches every toplevel window because the progress dialog belongs to a local variable of the
// removal and cannot be reached from here. g_strcmp0 accepts windows without a title.
bool progressDialogShown() {
    bool shown = false;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Desinstalando") == 0 &&
            gtk_widget_get_visible(GTK_WIDGET(l->data)))
            shown = true;
    // Frees the list alone; the windows in it are not owned by it.
    g_list_free(tops);
    return shown;
}

// Holds copies of the texts, since the dialog is gone by the time the test looks at them.
struct SeenDialog {
    std::string title;
    std::vector<std::string> texts;
    std::vector<std::string> buttons;
    bool progressHidden = true; // no "Desinstalando" dialog was on screen meanwhile
};

// Answers each modal dialog by pressing the button the test chose for its title ("OK" otherwise).
struct DialogScript {
    // Dialog title to button label. A test can change an answer between two clicks.
    std::map<std::string, std::string> answers;
    // Grows over the whole test, in the order the dialogs appeared, and is not cleared between
    // clicks.
    std::vector<SeenDialog> seen;

    // The returned function keeps a pointer to this script, so the script has to outlive the
    // window that uses it.
    DialogRunner runner() {
        return [this](GtkDialog* dialog) {
            // The dialog has been shown but its events may still be queued; without this the
            // button might not be mapped yet and the answer would be refused below.
            settle();
            SeenDialog d;
            d.title = gtk_window_get_title(GTK_WINDOW(dialog));
            d.texts = labelTexts(gtk_dialog_get_content_area(dialog));
            GtkWidget* actions = GTK_WIDGET(dialog); // the content holds no button of its own
            for (GtkWidget* w : allWidgets(actions))
                if (GTK_IS_BUTTON(w))
                    d.buttons.push_back(gtk_button_get_label(GTK_BUTTON(w)));
            d.progressHidden = !progressDialogShown();
            // Recorded before the answer is looked up, so a dialog nobody expected still appears
            // in the list.
            seen.push_back(d);
            auto it = answers.find(d.title);
            GtkWidget* button = buttonLabelled(actions, it == answers.end() ? "OK" : it->second);
            EXPECT_NE(button, nullptr) << d.title;
            // A button that cannot be pressed gives the answer of a closed dialog, which the
            // confirmation takes as a refusal, so nothing is removed by mistake.
            if (!button || !gtk_widget_get_mapped(button) || !gtk_widget_is_sensitive(button))
                return static_cast<int>(GTK_RESPONSE_DELETE_EVENT);
            // Gives the response id tied to the button without a nested main loop, so the caller
            // continues as if the button had been pressed.
            return gtk_dialog_get_response_for_widget(dialog, button);
        };
    }
};

// The window is declared last and so destroyed first, while the dialog script its runner points to
// still exists.
struct WindowFixture : ::testing::Test {
    FakeSystem fs;
    DialogScript dialogs;
    UninstallerWindow w;

    // Call it after the installations are in place, because detection runs during the opening. The
    // runner is set first so that no dialog can wait for a real answer.
    void open() {
        w.runDialog = dialogs.runner();
        openUninstallerWindow(w);
        settle();
    }
    GtkWidget* root() { return w.window.get(); }
    void clickUninstall() { click(buttonLabelled(root(), "Desinstalar selecionados")); }
};

TEST_F(WindowFixture, TitleHeadingAndRows) {
    fs.installDebian();
    fs.addHomeFile("Applications/Kovant-Tool.AppImage");
    fs.addHomeFile("Applications/quilmar-old.");
    open();
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(root())), "Quilmar Kovant - Desinstalador");
    int width = 0, height = 0;
    // Reads the size that was asked for, not the allocated one, which the window manager may
    // change.
    gtk_window_get_default_size(GTK_WINDOW(root()), &width, &height);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 400);
    // Three items give the number in the heading and three rows. The file whose name ends in a dot
    // has an empty type and still gets a row.
    EXPECT_EQ(labelTexts(root()),
              (std::vector<std::string>{"Foram encontrados 3 itens relacionados ao Quilmar Kovant:",
                                        "[AppImage] Kovant-Tool.AppImage", "[] quilmar-old.",
                                        "[Debian] quilmar-kovant - pacote: quilmar-kovant"}));
    auto boxes = checkBoxes(root());
    ASSERT_EQ(boxes.size(), 3u);
    for (GtkWidget* b : boxes) {
        EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b)));
        EXPECT_EQ(gtk_bin_get_child(GTK_BIN(b)), nullptr) << "the check box has no text of its own";
    }
}

TEST_F(WindowFixture, NothingInstalledNothingSelected) {
    open();
    EXPECT_EQ(labelTexts(root())[0], "Foram encontrados 0 itens relacionados ao Quilmar Kovant:");
    EXPECT_TRUE(checkBoxes(root()).empty());
    // The button works with an empty list too and leads to the same message as an unticked one.
    clickUninstall();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "Nada selecionado");
    EXPECT_EQ(dialogs.seen[0].texts,
              (std::vector<std::string>{"Selecione pelo menos um item para desinstalar."}));
    EXPECT_TRUE(fs.privilegeCalls().empty());
}

// Packages alone are not confirmed here: the privilege tool's authentication is the only question.
TEST_F(WindowFixture, OnlyDebianNeedsNoConfirmation) {
    fs.installDebian();
    fs.addHomeFile("Applications/Kovant-Tool.AppImage");
    open();
    auto boxes = checkBoxes(root());
    ASSERT_EQ(boxes.size(), 2u);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(boxes[1]), TRUE); // the Debian row
    clickUninstall();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "Resultado");
    // One empty text, not an empty list: the label is there, but a package removed without trouble
    // adds no line to the result.
    EXPECT_EQ(dialogs.seen[0].texts, (std::vector<std::string>{""}));
    EXPECT_TRUE(dialogs.seen[0].progressHidden);
    ASSERT_EQ(fs.privilegeCalls().size(), 1u);
    EXPECT_FALSE(fs.debianInstalled());
    settle();
    EXPECT_EQ(labelTexts(root()),
              (std::vector<std::string>{"Foram encontrados 1 itens relacionados ao Quilmar Kovant:",
                                        "[AppImage] Kovant-Tool.AppImage"}));
    // The rebuilt list has new check boxes, so no tick survives from before the removal.
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checkBoxes(root())[0])));
}

// A password prompt or a package manager can take long: the window keeps drawing meanwhile, and
// neither it nor the progress dialog can be closed until the removal has ended.
TEST_F(WindowFixture, WindowStaysDrawnDuringALongRemoval) {
    fs.installDebian();
    // Makes the privileged step last long enough for the timer below to fire several times during
    // it.
    fs.setPrivilegeDelay("0.6");
    open();
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(checkBoxes(root())[0]), TRUE);

    // Lives on the test's stack and is written by the timer, which therefore has to be removed
    // before the test ends.
    struct Watch {
        GtkWidget* window;
        int ticksWithProgress = 0;
        bool triedToClose = false;
    } watch{root()};
    guint timer = g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
            auto* seen = static_cast<Watch*>(data);
            // The timer starts before the click, so ticks without the progress dialog on screen
            // are not counted.
            if (!progressDialogShown())
                return G_SOURCE_CONTINUE;
            ++seen->ticksWithProgress;
            // Tries once, in the middle of the removal, to close both windows: the main one is
            // held back by the modal dialog, the progress dialog by its delete-event handler.
            if (!seen->triedToClose) {
                seen->triedToClose = true;
                gtk_window_close(GTK_WINDOW(seen->window));
                GList* tops = gtk_window_list_toplevels();
                for (GList* l = tops; l; l = l->next)
                    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Desinstalando") == 0)
                        gtk_window_close(GTK_WINDOW(l->data));
                g_list_free(tops);
            }
            return G_SOURCE_CONTINUE;
        },
        &watch);
    // Returns when the removal and the result dialog are over; the timer fires inside this call,
    // from the loop that draws pending events.
    clickUninstall();
    g_source_remove(timer);

    EXPECT_GE(watch.ticksWithProgress, 3) << "the main loop ran while the batch was under way";
    EXPECT_TRUE(watch.triedToClose);
    EXPECT_FALSE(w.closed);
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "Resultado");
    EXPECT_TRUE(dialogs.seen[0].progressHidden);
    EXPECT_FALSE(fs.debianInstalled());
}

// Ticks a package and a file: the question has to say 1, not 2, and refusing it has to stop both
// removals.
TEST_F(WindowFixture, ConfirmationCountsOnlyFiles) {
    fs.installDebian();
    std::string app = fs.addHomeFile("Applications/Kovant-Tool.AppImage");
    open();
    for (GtkWidget* b : checkBoxes(root()))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);

    dialogs.answers["Confirmação"] = "Não";
    clickUninstall();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "Confirmação");
    EXPECT_EQ(dialogs.seen[0].texts, (std::vector<std::string>{"Deseja realmente desinstalar 1 (s)?"}));
    EXPECT_EQ(dialogs.seen[0].buttons, (std::vector<std::string>{"Não", "Sim"}));
    EXPECT_TRUE(pathExists(app));
    EXPECT_TRUE(fs.privilegeCalls().empty());
    EXPECT_EQ(checkBoxes(root()).size(), 2u) << "declining leaves the list as it was";

    dialogs.answers["Confirmação"] = "Sim";
    // The ticks are still set after the refusal, so the second click acts on the same two items.
    // It adds a confirmation and a result to the one dialog already seen, which makes three.
    clickUninstall();
    ASSERT_EQ(dialogs.seen.size(), 3u);
    EXPECT_EQ(dialogs.seen[1].title, "Confirmação");
    EXPECT_EQ(dialogs.seen[2].title, "Resultado");
    // The file has a line of its own while the package adds none.
    EXPECT_EQ(dialogs.seen[2].texts, (std::vector<std::string>{"Removido : " + app}));
    EXPECT_FALSE(pathExists(app));
    EXPECT_FALSE(fs.debianInstalled());
    ASSERT_EQ(fs.privilegeCalls().size(), 1u) << "one request for the package and the shared files";
    settle();
    EXPECT_EQ(labelTexts(root())[0], "Foram encontrados 0 itens relacionados ao Quilmar Kovant:");
}

// The package took its own copy of the launcher with it: nothing is left although that copy was not
// selected, so the window clears the user's menu entries and shortcuts afterwards.
TEST_F(WindowFixture, LateCleanupOfUserFiles) {
    const std::string packaged = joinPath(fs.home(), ".local/bin/quilmar-kovant");
    // The launcher copy is listed as belonging to the package, so removing the package deletes it
    // as well.
    fs.installDebian("quilmar-kovant\t4.0.0", {packaged});
    fs.addHomeFile(".local/bin/quilmar-kovant");
    std::string shortcut = fs.addHomeFile("Desktop/kovant-signer.desktop");
    std::string menu = fs.addHomeFile(".local/share/applications/kovant-signer.desktop");
    open();
    auto boxes = checkBoxes(root());
    // The copy under the home directory is detected as an installation of its own, beside the
    // package.
    ASSERT_EQ(boxes.size(), 2u);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(boxes[1]), TRUE); // the Debian row
    clickUninstall();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "Resultado");
    EXPECT_EQ(dialogs.seen[0].texts, (std::vector<std::string>{""})) << "the late clean-up reports nothing";
    auto calls = fs.privilegeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].args[2].find(
                  "( DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y 'quilmar-kovant' )"),
              std::string::npos);
    // The batch is composed before anything is removed. At that moment the unselected copy still
    // counted as an installation, so the command must not include the shared files.
    EXPECT_EQ(calls[0].args[2].find(installedTreeRemovalCmd()), std::string::npos)
        << "the copy remained when the batch was made: no shared files in it";
    EXPECT_FALSE(pathExists(packaged));
    EXPECT_FALSE(pathExists(shortcut));
    EXPECT_FALSE(pathExists(menu));
    // With an empty result dialog, the log is where the late clean-up can be observed.
    std::string log = fs.homeLog();
    EXPECT_NE(
        log.find("[uninstall] cleanupLaunchersIfNoInstallations: nenhuma instalação restante — removendo "
                 "arquivos de usuário\n"),
        std::string::npos);
    EXPECT_NE(log.find("[uninstall] Removido: " + menu + "\n"), std::string::npos);
    EXPECT_NE(log.find("[uninstall] Removido: " + shortcut + "\n"), std::string::npos);
    settle();
    EXPECT_EQ(labelTexts(root())[0], "Foram encontrados 0 itens relacionados ao Quilmar Kovant:");
}

// The package stays: the result names what failed, and the user's menu entries and shortcuts stay with
// the installation.
TEST_F(WindowFixture, AFailedPackageRemovalIsShown) {
    fs.installDebian();
    fs.failPackageRemovals();
    const std::string failed =
        "falhou (código 100): DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y "
        "'quilmar-kovant'";
    // The privileged step ends with status 1, while the 100 in the text is the package manager's
    // own code. The first output line is ordinary; the other two name the failure.
    fs.setPrivilegeAnswer(1,
                          "dpkg: erro no prerm\n" + failed + "\ncontinua instalado: pacote quilmar-kovant\n");
    std::string shortcut = fs.addHomeFile("Desktop/kovant-signer.desktop");
    open();
    auto boxes = checkBoxes(root());
    ASSERT_EQ(boxes.size(), 1u);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(boxes[0]), TRUE);
    clickUninstall();
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].title, "Resultado");
    // The message opens with the two failure lines joined by "; ", then repeats the whole output
    // after the dash without its last line break. For this output that makes three lines in the
    // dialog.
    EXPECT_EQ(
        dialogs.seen[0].texts,
        (std::vector<std::string>{"Erro nas operações privilegiadas: " + failed +
                                  "; continua instalado: pacote quilmar-kovant — dpkg: erro no prerm\n" +
                                  failed + "\ncontinua instalado: pacote quilmar-kovant"}));
    // The package is still detected after the failure, so the clean-up leaves the shortcut alone.
    EXPECT_TRUE(pathExists(shortcut));
    settle();
    EXPECT_EQ(labelTexts(root())[0], "Foram encontrados 1 itens relacionados ao Quilmar Kovant:");
}

// Destroying the widget runs the same "destroy" handler as closing the window. The structure
// itself survives it, with the flag set and no pointers to dead check boxes left in the rows.
TEST_F(WindowFixture, ClosingTheWindow) {
    open();
    gtk_widget_destroy(root());
    settle();
    EXPECT_TRUE(w.closed);
    EXPECT_TRUE(w.rows.empty());
}

} // namespace
