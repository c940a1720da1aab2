// The colour theme: disabled (read-only) text keeps the normal text colour, so that the error
// details and the log viewer stay legible.
#pragma once
#include <gtk/gtk.h>

// Installs the theme over the current one for every window of the application's screen. Runs once,
// after GTK is initialised and before any window is created.
void applyLegibleTheme(GtkApplication* app);
