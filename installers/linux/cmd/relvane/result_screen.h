// The failure screen: heading, details, the two log viewers, "Copiar" and "Fechar".
#pragma once
#include "operation.h"
#include <gtk/gtk.h>
#include <string>

// A read-only (disabled) multi-line text box, shared with the log viewer.
GtkWidget* readOnlyTextView(const std::string& text, GtkWrapMode wrap);
// Puts the text on the widget's clipboard.
void copyToClipboard(GtkWidget* widget, const std::string& text);

void showResultWithDetails(GtkWindow* window, Operation operation, const std::string& title,
                           const std::string& message);
