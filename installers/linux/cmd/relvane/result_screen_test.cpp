/*
 * Drives the failure screen and the log viewer through real widgets: a test shows a screen, lets
 * pending events run with pump, then finds labels, text boxes and buttons and clicks them. Results
 * are read where they land: on the clipboard, in the update log under the test's home directory,
 * in the list of recorded exits, and in whether the window is still alive.
 */
#include "comum/durable_write.h"
#include "log_viewer.h"
#include "result_screen.h"
#include "testing/screen_test_support.h"

using namespace screen_test;

class ResultScreenTest : public ScreenTest {
  protected:
    // The log viewer open over the window, or null.
    GtkWidget* popup() {
        // The viewer is recognised by being visible and transient for the test's window; if
        // several match, the last one in the list is returned.
        GtkWidget* found = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l; l = l->next)
            if (gtk_window_get_transient_for(GTK_WINDOW(l->data)) == window &&
                gtk_widget_get_visible(GTK_WIDGET(l->data)))
                found = GTK_WIDGET(l->data);
        // Frees only the list nodes; the windows in it belong to GTK.
        g_list_free(tops);
        return found;
    }
    std::string clipboard() {
        // Returns a newly allocated string, or null when the clipboard holds no text, which
        // becomes "" here.
        gchar* t = gtk_clipboard_wait_for_text(gtk_widget_get_clipboard(root(), GDK_SELECTION_CLIPBOARD));
        std::string out = t ? t : "";
        g_free(t);
        return out;
    }
};

TEST_F(ResultScreenTest, InstallationFailureShowsHeadingDetailsAndCopiesTitleAndMessage) {
    showResultWithDetails(window, Operation::Installation, "A instalação falhou.", "Mensagem\ncom linhas");
    pump();
    EXPECT_TRUE(label(root(), "✗  Instalação falhou"));
    EXPECT_EQ(textViews(root()), std::vector<std::string>{"A instalação falhou.\n\nMensagem\ncom linhas"});
    for (const char* b : {"Log de instalação", "Log de atualização", "Copiar", "Fechar"})
        EXPECT_TRUE(button(root(), b)) << b;
    EXPECT_TRUE(find(root(), GTK_TYPE_LABEL, "Email para suporte: ", true));
    ASSERT_TRUE(click(root(), "Copiar"));
    EXPECT_EQ(clipboard(), "A instalação falhou.\n\nMensagem\ncom linhas");
    EXPECT_NE(
        readText(home + "/.kovant/update.log").find("texto do erro copiado para a área de transferência"),
        std::string::npos);
    ASSERT_TRUE(click(root(), "Fechar"));
    // The exit is recorded instead of ending the test process, and 1 is the status of a cancelled
    // installation.
    EXPECT_EQ(exits(), std::vector<int>{1});
}

TEST_F(ResultScreenTest, UpdateFailureClosesTheWindowAndDetailsDropEmptyParts) {
    showResultWithDetails(window, Operation::Update, "", "só a mensagem");
    pump();
    EXPECT_TRUE(label(root(), "✗  Atualização falhou"));
    EXPECT_EQ(textViews(root()), std::vector<std::string>{"só a mensagem"});
    // Shown again in the same window: finding exactly one text box afterwards also proves that the
    // first screen's content was removed.
    showResultWithDetails(window, Operation::Update, "só o título", "");
    pump();
    EXPECT_EQ(textViews(root()), std::vector<std::string>{"só o título"});
    ASSERT_TRUE(click(root(), "Fechar"));
    // An update failure must leave the process running and only destroy the window.
    EXPECT_TRUE(exits().empty());
    EXPECT_FALSE(windowAlive());
}

TEST_F(ResultScreenTest, MissingLogOpensTheViewerWithTheReason) {
    showResultWithDetails(window, Operation::Installation, "t", "m");
    pump();
    // No update log exists at this point, so the viewer has to show the reason for the failed read
    // in place of the file.
    ASSERT_TRUE(click(root(), "Log de atualização"));
    GtkWidget* viewer = popup();
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(viewer)));
    EXPECT_TRUE(label(viewer, "Log de Atualização"));
    auto views = textViews(viewer);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0], "Não foi possível ler o arquivo de log:\nopen " + home +
                            "/.kovant/update.log: No such file or directory");
    ASSERT_TRUE(click(viewer, "Fechar"));
    // Closing the viewer must leave the failure screen beneath it in place.
    EXPECT_FALSE(popup());
    EXPECT_TRUE(label(root(), "✗  Instalação falhou"));
}

TEST_F(ResultScreenTest, LogViewerShowsTheFileWithTheCursorOnTheLastLineAndCopies) {
    std::string path = home + "/install.log";
    // writeFile gives a value that is false on success, hence EXPECT_FALSE.
    EXPECT_FALSE(writeFile(path, "linha 1\nlinha 2\n", 0644));
    showLogFile(window, "Log de Instalação", path);
    pump();
    GtkWidget* viewer = popup();
    ASSERT_TRUE(viewer);
    int w = 0, h = 0;
    gtk_window_get_default_size(GTK_WINDOW(viewer), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    GtkWidget* view = nullptr;
    for (GtkWidget* x : allWidgets(viewer))
        if (GTK_IS_TEXT_VIEW(x))
            view = x;
    ASSERT_TRUE(view);
    EXPECT_EQ(textOf(view), "linha 1\nlinha 2\n");
    EXPECT_FALSE(gtk_widget_is_sensitive(view));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter cursor;
    gtk_text_buffer_get_iter_at_mark(buffer, &cursor, gtk_text_buffer_get_insert(buffer));
    // Lines count from 0 and the text ends in a newline: "linha 1" is 0, "linha 2" is 1, and the
    // empty line after the last newline is 2.
    EXPECT_EQ(gtk_text_iter_get_line(&cursor), 2);
    EXPECT_EQ(gtk_text_iter_get_line_offset(&cursor), 0);
    ASSERT_TRUE(click(viewer, "Copiar"));
    EXPECT_EQ(clipboard(), "linha 1\nlinha 2\n");
    EXPECT_NE(readText(home + "/.kovant/update.log")
                  .find("log 'Log de Instalação' copiado para a área de transferência"),
              std::string::npos);
}
