#include "log_viewer.h"

#include "comum/files.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "result_screen.h"
#include "screen_kit.h"
#include "update_log.h"

#include <cerrno>
#include <cstdint>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The logs grow without limit; the viewer shows their last part.
constexpr size_t kShownLogBytes = 4 << 20;

// The log's last kShownLogBytes, read only from a regular file (the log lives in a home that this
// program, perhaps root, does not own: a FIFO or a device there must not hang or fill it).
Result<std::string> readLogTail(const std::string& path) {
    auto fd = openRegularFile(path, SIZE_MAX);
    if (!fd.ok())
        return {"", fd.error};
    struct stat st {};
    if (::fstat(fd.value.get(), &st) == 0 && static_cast<size_t>(st.st_size) > kShownLogBytes)
        (void)::lseek(fd.value.get(), st.st_size - static_cast<off_t>(kShownLogBytes), SEEK_SET);
    std::string out;
    char buf[65536];
    ssize_t n = 0;
    while (out.size() < kShownLogBytes && (n = ::read(fd.value.get(), buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    if (n < 0)
        return {"", makeError("read " + path + ": " + errnoText(errno))};
    return {out.substr(0, kShownLogBytes), {}};
}

} // namespace

void showLogFile(GtkWindow* window, const std::string& title, const std::string& path) {
    auto content = readLogTail(path);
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
