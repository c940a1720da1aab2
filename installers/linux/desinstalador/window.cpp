/*
 * Shows what detection found as a list of check boxes and runs the removal of the ticked ones.
 * Opening the window builds the content; a click copies the ticked items out of the rows, asks for
 * confirmation if some are removed by path, and passes them on to the removal. That runs
 * synchronously behind a progress dialog, then reports its result and rebuilds the content from a
 * new detection. The window structure is shared by each step: its rows hold plain pointers to
 * check boxes, so they are emptied whenever those widgets go, and its closed flag guards use of
 * the window afterwards.
 */
#include "window.h"

#include "cleanup.h"
#include "comum/text.h"
#include "removal.h"
#include "uninstall_log.h"

#include <string>

namespace {

// Shared by the button that sends it and the test of the answer, so the two cannot drift apart.
constexpr int kResponseSim = GTK_RESPONSE_YES;

// The caller owns the returned dialog and has to keep the handle for as long as the dialog is in
// use.
OwnedWidget newDialog(UninstallerWindow& w, const char* title) {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    // The destroy handler sets the flag but leaves the window handle as it is, so a non-null
    // handle alone does not prove that there is still a window to be the parent.
    if (w.window && !w.closed)
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(w.window.get()));
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_container_set_border_width(GTK_CONTAINER(dialog), 8);
    return ownWidget(dialog);
}

// The text goes in as plain text, not markup, so a path containing "&" or "<" shows as it is. Long
// lines wrap at about 60 characters.
void addText(GtkWidget* dialog, const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_set_margin_bottom(label, 8);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, TRUE, TRUE, 0);
}

void showInformation(UninstallerWindow& w, const char* title, const std::string& text) {
    OwnedWidget dialog = newDialog(w, title);
    addText(dialog.get(), text);
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "OK", GTK_RESPONSE_OK);
    gtk_widget_show_all(dialog.get());
    w.runDialog(GTK_DIALOG(dialog.get()));
}

// Any answer other than "Sim" counts as a refusal, including the dialog being closed without
// pressing a button.
bool confirmRemoval(UninstallerWindow& w, int count) {
    OwnedWidget dialog = newDialog(w, "Confirmação");
    addText(dialog.get(), formatText("Deseja realmente desinstalar %d (s)?", count));
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "Não", GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog.get()), "Sim", kResponseSim);
    gtk_widget_show_all(dialog.get());
    return w.runDialog(GTK_DIALOG(dialog.get())) == kResponseSim;
}

// Lets the toolkit draw what was just shown before the handler blocks on the removal.
void drawPending() {
    // FALSE makes each iteration return at once instead of waiting for an event, so the loop ends
    // as soon as the queue is empty.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// Runs at opening and again after a removal, so it has to cope with both an empty window and one
// that already has content.
void buildContent(UninstallerWindow& w) {
    std::vector<InstallItem> items = detectAll();
    logUninstall("GUI mode — %zu uninstall candidates found", items.size());

    // A GtkWindow holds a single child: the old content has to go before the new one is added.
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(w.window.get())))
        gtk_widget_destroy(old);
    // The pairs still point to the check boxes just destroyed; reading them after this would touch
    // dead widgets.
    w.rows.clear();

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(content), 10);

    GtkWidget* centre = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    GtkWidget* heading = gtk_label_new(
        formatText("Foram encontrados %zu itens relacionados ao Quilmar Kovant:", items.size()).c_str());
    gtk_label_set_xalign(GTK_LABEL(heading), 0);
    gtk_box_pack_start(GTK_BOX(centre), heading, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(centre), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    for (const auto& item : items) {
        std::string description = itemDescription(item);
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GtkWidget* check = gtk_check_button_new();
        // The box shows no text; assistive technology reads the item it stands for.
        atk_object_set_name(gtk_widget_get_accessible(check), description.c_str());
        GtkWidget* label = gtk_label_new(description.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_widget_set_size_request(label, 520, -1);
        gtk_box_pack_start(GTK_BOX(row), check, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(list), row, FALSE, FALSE, 0);
        // The item is stored by value beside its check box, so a click needs no index into the
        // detection's list.
        w.rows.emplace_back(check, item);
    }
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // Without horizontal scrolling the list has to fit the width, which is why the labels wrap; a
    // long list scrolls vertically instead of stretching the window.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroll, 580, 220);
    gtk_container_add(GTK_CONTAINER(scroll), list);
    gtk_box_pack_start(GTK_BOX(centre), scroll, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), centre, TRUE, TRUE, 0);

    GtkWidget* button = gtk_button_new_with_label("Desinstalar selecionados");
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "destructive-action");
    // The rebuild after a removal destroys this button while its click is still being handled, so
    // the handler works from the window structure and does not touch the button.
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         onUninstallClicked(*static_cast<UninstallerWindow*>(data));
                     }),
                     &w);
    gtk_box_pack_end(GTK_BOX(content), button, FALSE, FALSE, 0);

    gtk_container_add(GTK_CONTAINER(w.window.get()), content);
    // The window is already on screen when a rebuild happens, so the new widgets have to be shown
    // here.
    gtk_widget_show_all(content);
}

} // namespace

// A Debian item gives "[Debian] quilmar-kovant - pacote: quilmar-kovant"; an item with an empty
// type still gets its brackets, as in "[] quilmar-old.".
std::string itemDescription(const InstallItem& item) {
    std::string text = "[" + item.Type + "] " + item.Name;
    if ((item.Type == "Debian" || item.Type == "RPM") && !item.Package.empty())
        text += " - pacote: " + item.Package;
    return text;
}

void openUninstallerWindow(UninstallerWindow& w) {
    w.window = ownWidget(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    w.closed = false;
    GtkWindow* window = GTK_WINDOW(w.window.get());
    gtk_window_set_title(window, kWindowTitle);
    gtk_window_set_default_size(window, 600, 400);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    g_signal_connect(w.window.get(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* self = static_cast<UninstallerWindow*>(data);
                         self->closed = true;
                         self->rows.clear();
                     }),
                     &w);
    // The closure and the signal handlers keep the address of the structure, so it must not be
    // moved or copied elsewhere while the window exists.
    w.buildUI = [&w] { buildContent(w); };
    w.buildUI();
    gtk_widget_show_all(w.window.get());
}

// The selection is a copy because the rows are emptied when the list is rebuilt or the window
// closes, both possible before the removal's last step.
void onUninstallClicked(UninstallerWindow& w) {
    std::vector<InstallItem> selection;
    for (const auto& [check, item] : w.rows)
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)))
            selection.push_back(item);
    if (selection.empty()) {
        showInformation(w, "Nada selecionado", "Selecione pelo menos um item para desinstalar.");
        return;
    }
    // Only removals by path are counted; packages ask through the privilege tool alone.
    int appImgs = 0;
    for (const auto& item : selection)
        if (removedByPath(item.Type))
            ++appImgs;
    // With one AppImage and one Debian package ticked the count is 1 and the question appears;
    // with the package alone it is 0 and the removal starts directly.
    if (appImgs > 0 && !confirmRemoval(w, appImgs))
        return;
    proceed(w, selection);
}

void proceed(UninstallerWindow& w, const std::vector<InstallItem>& selection) {
    OwnedWidget progress = newDialog(w, "Desinstalando");
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(progress.get()));
    GtkWidget* label = gtk_label_new("Aguardando...");
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 4);
    gtk_box_pack_start(GTK_BOX(area), bar, FALSE, FALSE, 4);
    gtk_window_set_default_size(GTK_WINDOW(progress.get()), 320, -1);
    gtk_window_set_deletable(GTK_WINDOW(progress.get()), FALSE);
    // Neither Escape nor the window manager closes it while the removal runs.
    g_signal_connect(progress.get(), "delete-event", G_CALLBACK(gtk_true), nullptr);
    gtk_widget_show_all(progress.get());
    drawPending();

    // The modal dialog holds the input, so drawing while the privileged batch runs (the password
    // dialog, a package manager) lets nothing else of the window act meanwhile.
    std::vector<std::string> lines = uninstallItems(selection, [bar] {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(bar));
        drawPending();
    });
    // Has to follow the removal, since it depends on what is still installed: a package may have
    // taken further copies with it.
    cleanupLaunchersIfNoInstallations();

    // Hidden before the result appears; the handle would otherwise keep it on screen until this
    // function returns.
    gtk_widget_hide(progress.get());
    showInformation(w, "Resultado", joinStrings(lines, "\n"));
    // The window may have been destroyed in the meantime, and then there is nothing to put new
    // content into.
    if (!w.closed)
        w.buildUI();
}
