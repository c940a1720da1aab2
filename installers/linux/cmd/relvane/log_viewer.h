// A modal viewer of one log file over the window.
#pragma once
#include <gtk/gtk.h>
#include <string>

void showLogFile(GtkWindow* window, const std::string& title, const std::string& path);
