// The failure screen: heading, details, the two log viewers, "Copiar" and "Fechar".
#pragma once
#include <gtk/gtk.h>
#include <string>

void showResultWithDetails(GtkWindow* window, bool installation, const std::string& title,
                           const std::string& message);
