// What the assistant does with the user's choice on the update notification.
#pragma once
#include <gtk/gtk.h>

// The handler given to showNotification (always on the UI thread).
void handleUpdateDecision(GtkWindow* window, bool update, bool snooze, bool always, bool telemetry);
