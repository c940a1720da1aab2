// Ownership of the GTK top-level widgets (windows and dialogs) that the uninstaller creates: the owner
// holds its own reference, so a window that the user closed stays valid memory until the owner ends.
#pragma once
#include <gtk/gtk.h>
#include <memory>

struct WidgetDestroyer {
    void operator()(GtkWidget* widget) const {
        gtk_widget_destroy(widget); // harmless when the user already closed it
        g_object_unref(widget);
    }
};
using OwnedWidget = std::unique_ptr<GtkWidget, WidgetDestroyer>;

inline OwnedWidget ownWidget(GtkWidget* widget) {
    g_object_ref_sink(widget);
    return OwnedWidget(widget);
}
