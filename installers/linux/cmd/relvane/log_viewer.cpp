#include "log_viewer.h"

#include "comum/files.h"
#include "comum/text.h"
#include "result_screen.h"
#include "screen_kit.h"
#include "update_log.h"

void showLogFile(GtkWindow* window, const std::string& title, const std::string& path) {
    auto content = readFile(path);
    const std::string text =
        content.ok() ? content.value : "Não foi possível ler o arquivo de log:\n" + content.error.message;

    GtkWidget* popup = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(popup), title.c_str());
    gtk_window_set_transient_for(GTK_WINDOW(popup), window);
    gtk_window_set_modal(GTK_WINDOW(popup), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(popup), TRUE);
    gtk_window_set_position(GTK_WINDOW(popup), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_default_size(GTK_WINDOW(popup), 640, 480);

    GtkWidget* view = readOnlyTextView(text, GTK_WRAP_CHAR);
    GtkWidget* scroll = verticalScroll(view, 400);
    gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scroll), 600);

    GtkWidget* copy = plainButton("Copiar");
    GtkWidget* close = plainButton("Fechar");
    onClicked(copy, [popup, text, title] {
        copyToClipboard(popup, text);
        logUpdate("log '%s' copiado para a área de transferência", title.c_str());
    });
    onClicked(close, [popup] { gtk_widget_destroy(popup); });

    GtkWidget* box = paddedVBox();
    boxAppend(box, boldCenteredLabel(title));
    boxAppend(box, scroll, true);
    boxAppend(box, centeredRow(twoButtonGrid(copy, close)));
    gtk_container_add(GTK_CONTAINER(popup), box);
    gtk_widget_show_all(popup);

    // The cursor on the last line, and that line in view.
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    int lines = static_cast<int>(splitString(text, "\n").size());
    GtkTextIter iter;
    gtk_text_buffer_get_iter_at_line(buffer, &iter, lines - 1);
    gtk_text_buffer_place_cursor(buffer, &iter);
    gtk_text_view_scroll_to_mark(GTK_TEXT_VIEW(view), gtk_text_buffer_get_insert(buffer), 0.0, FALSE, 0.0,
                                 0.0);
}
