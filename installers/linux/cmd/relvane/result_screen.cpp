/*
 * Builds the failure screen in an existing window, and provides the disabled text box and the
 * clipboard helper. Title and message are joined once, and that string feeds both the text box and
 * the copy button. "Fechar" depends on the operation: a failed installation ends the program, a
 * failed update only closes the window.
 */
#include "result_screen.h"

#include "app_exit.h"
#include "comum/text.h"
#include "log_viewer.h"
#include "screen_kit.h"
#include "update_log.h"

namespace {

// Puts a blank line between the parts only when both are there: "t" and "m" give "t\n\nm", while
// "" and "m" give just "m".
std::string detailsText(const std::string& title, const std::string& message) {
    if (title.empty())
        return message;
    if (message.empty())
        return title;
    return title + "\n\n" + message;
}

} // namespace

GtkWidget* readOnlyTextView(const std::string& text, GtkWrapMode wrap) {
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), wrap);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    // Installer output and log files may hold bytes that are not UTF-8, which the toolkit refuses.
    const std::string shown = validUtf8(text);
    // The length is in bytes and must be that of the converted string, since replacing bad bytes
    // can change the size.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), shown.c_str(),
                             static_cast<int>(shown.size()));
    // Disabled, as the failure texts are; the theme keeps the text in its normal colour.
    gtk_widget_set_sensitive(view, FALSE);
    return view;
}

void copyToClipboard(GtkWidget* widget, const std::string& text) {
    GtkClipboard* clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<int>(text.size()));
    // Asks the clipboard manager to keep the text; otherwise it could be lost when this program,
    // which owns the clipboard, ends.
    gtk_clipboard_store(clipboard);
}

void showResultWithDetails(GtkWindow* window, Operation operation, const std::string& title,
                           const std::string& message) {
    const std::string details = detailsText(title, message);

    GtkWidget* top = vbox();
    boxAppend(top, boldCenteredLabel(formatText("%s  %s %s", "✗", operationWord(operation, true), "falhou")));
    boxAppend(top, separator());
    boxAppend(top, verticalScroll(readOnlyTextView(details, GTK_WRAP_WORD), 220), true);

    GtkWidget* installLog = plainButton("Log de instalação");
    GtkWidget* updateLog = plainButton("Log de atualização");
    GtkWidget* copy = plainButton("Copiar");
    GtkWidget* close = plainButton("Fechar");
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_attach(GTK_GRID(grid), installLog, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), updateLog, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), copy, 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), close, 1, 1, 1, 1);

    GtkWidget* bottom = vbox();
    boxAppend(bottom, centeredRow(grid));
    boxAppend(bottom, supportLine());

    onClicked(installLog, [window] { showLogFile(window, "Log de Instalação", installLogPath()); });
    onClicked(updateLog, [window] { showLogFile(window, "Log de Atualização", updateLogPath()); });
    // The details are captured by value because the click comes after this function has returned.
    onClicked(copy, [window, details] {
        copyToClipboard(GTK_WIDGET(window), details);
        logUpdate("texto do erro copiado para a área de transferência");
    });
    // Cancelled is what the caller of the program sees as exit status after a failed installation;
    // an update gives no exit status here.
    onClicked(close, [window, operation] {
        if (operation == Operation::Installation)
            exitProgram(ExitCode::Cancelled);
        else
            closeWindow(window);
    });

    // The top takes the height: the scroll area grows with the window.
    GtkWidget* layout = borderLayout(top, nullptr, bottom);
    // borderLayout packs its top part without expansion, so the packing is changed once the layout
    // exists.
    gtk_box_set_child_packing(GTK_BOX(layout), top, TRUE, TRUE, 0, GTK_PACK_START);
    // Destroys the previous screen, so pointers to its widgets must not be used after this.
    setWindowContent(window, layout);
    resizeAndCenter(window, 560, 400);
}
