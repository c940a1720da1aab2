/*
 * Makes the widgets from which the assistant's screens are put together, and swaps a finished
 * screen into the window. Builders hand back widgets for the caller to place; the container they
 * are packed into takes them over, and they go when setWindowContent destroys that tree for the
 * next screen. Shared spacing and padding constants keep the screens alike.
 */
#include "screen_kit.h"

#include "markdown_view.h"
#include "quilmar_settings.h"

namespace {

const int kPadding = 16;
const int kSpacing = 8;

void makeBold(GtkWidget* label) {
    PangoAttrList* attrs = pango_attr_list_new();
    // The list takes ownership of the attribute, so only the list itself is released below.
    pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    // The label holds its own reference to the list; this drops ours.
    pango_attr_list_unref(attrs);
}

} // namespace

void setWindowContent(GtkWindow* window, GtkWidget* content) {
    // A GtkWindow holds a single child, so the old one has to go before the new one can be added.
    if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(window)))
        gtk_widget_destroy(old);
    gtk_container_add(GTK_CONTAINER(window), content);
    // Shows the content and its descendants, not the window itself.
    gtk_widget_show_all(content);
}

void resizeAndCenter(GtkWindow* window, int width, int height) {
    // The default size counts only until the window is first shown; the resize below covers a
    // window already on screen.
    gtk_window_set_default_size(window, width, height);
    gtk_window_resize(window, width, height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER_ALWAYS);
}

void closeWindow(GtkWindow* window) {
    // Destroying emits no "delete-event", so the handler set by closeGateOf is not asked. Where a
    // run may be under way, ask mayClose first.
    gtk_widget_destroy(GTK_WIDGET(window));
}

GtkWidget* plainLabel(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    return label;
}

// Does not wrap, unlike the other labels here, so a long text widens the window; keep it for short
// headings.
GtkWidget* boldLabel(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    makeBold(label);
    return label;
}

GtkWidget* boldCenteredLabel(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    makeBold(label);
    return label;
}

GtkWidget* wrappedCenteredLabel(const std::string& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    // Allows a break inside a word that is too long for the line, such as an e-mail address.
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // Caps the natural width at about 60 characters, so a long text wraps instead of stretching
    // the window.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    return label;
}

GtkWidget* separator() {
    return gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
}

GtkWidget* supportLine() {
    std::string text = "Email para suporte: " + std::string(settings::supportEmail) +
                       "  ·  Telefone: " + std::string(settings::supportPhone);
    return wrappedCenteredLabel(text);
}

GtkWidget* plainButton(const std::string& text) {
    return gtk_button_new_with_label(text.c_str());
}

GtkWidget* primaryButton(const std::string& text) {
    GtkWidget* b = plainButton(text);
    gtk_style_context_add_class(gtk_widget_get_style_context(b), GTK_STYLE_CLASS_SUGGESTED_ACTION);
    return b;
}

GtkWidget* dangerousButton(const std::string& text) {
    GtkWidget* b = plainButton(text);
    gtk_style_context_add_class(gtk_widget_get_style_context(b), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
    return b;
}

// The callback moves to the heap and is freed with the signal connection, so its captures live as
// long as the button's handler. GLib keeps the closure referenced during a call, which lets a
// callback destroy its own button, as "Fechar" on the failure screen does.
void onClicked(GtkWidget* button, std::function<void()> fn) {
    using Fn = std::function<void()>;
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) { (*static_cast<Fn*>(data))(); }),
        new Fn(std::move(fn)), +[](gpointer data, GClosure*) { delete static_cast<Fn*>(data); },
        GConnectFlags(0));
}

GtkWidget* twoButtonGrid(GtkWidget* left, GtkWidget* right) {
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    gtk_grid_set_column_spacing(GTK_GRID(grid), kSpacing);
    // Both buttons ask for extra width, which makes the grid fill its row; the homogeneous columns
    // then split it equally.
    gtk_widget_set_hexpand(left, TRUE);
    gtk_widget_set_hexpand(right, TRUE);
    gtk_grid_attach(GTK_GRID(grid), left, 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), right, 1, 0, 1, 1);
    return grid;
}

// Returns the same widget, not a wrapper: the alignment takes effect in the space its parent gives
// it.
GtkWidget* centeredRow(GtkWidget* child) {
    gtk_widget_set_halign(child, GTK_ALIGN_CENTER);
    return child;
}

GtkWidget* vbox() {
    return gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
}

GtkWidget* paddedVBox() {
    GtkWidget* box = vbox();
    gtk_container_set_border_width(GTK_CONTAINER(box), kPadding);
    return box;
}

void boxAppend(GtkWidget* box, GtkWidget* child, bool expand) {
    // One flag serves as both expand and fill, so a child that gets the extra space also stretches
    // into it.
    gtk_box_pack_start(GTK_BOX(box), child, expand, expand, 0);
}

GtkWidget* borderLayout(GtkWidget* top, GtkWidget* centre, GtkWidget* bottom) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
    gtk_container_set_border_width(GTK_CONTAINER(box), kPadding);
    if (top)
        gtk_box_pack_start(GTK_BOX(box), top, FALSE, FALSE, 0);
    if (centre)
        gtk_box_pack_start(GTK_BOX(box), centre, TRUE, TRUE, 0);
    // Packed from the end, so it stays at the lower edge even when there is no centre to take the
    // spare height.
    if (bottom)
        gtk_box_pack_end(GTK_BOX(box), bottom, FALSE, FALSE, 0);
    return box;
}

GtkWidget* verticalScroll(GtkWidget* child, int minHeight) {
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // With no horizontal scrolling the child's minimum width becomes the area's own, so long text
    // in it should wrap.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), minHeight);
    gtk_container_add(GTK_CONTAINER(scroll), child);
    gtk_widget_set_vexpand(scroll, TRUE);
    return scroll;
}

GtkWidget* releaseNotesPane(const std::string& releaseNotes, int minHeight) {
    GtkWidget* pane = vbox();
    boxAppend(pane, boldLabel("Novidades desta versão:"));
    boxAppend(pane, verticalScroll(markdownView(releaseNotes), minHeight), true);
    return pane;
}

GtkWidget* consentCheckBox() {
    GtkWidget* consent = gtk_check_button_new_with_label("Permitir o envio de dados anônimos");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(consent), TRUE);
    return consent;
}

// Returns string literals, which the caller must not free. Anything but Installation reads as an
// update.
const char* operationWord(Operation operation, bool capitalised) {
    const bool installation = operation == Operation::Installation;
    if (capitalised)
        return installation ? "Instalação" : "Atualização";
    return installation ? "instalação" : "atualização";
}
