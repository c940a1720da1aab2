// What the assistant does with the user's choice on the update notification.
#pragma once
#include "notification.h"
#include "update_offer.h"

#include <gtk/gtk.h>

// The handler given to showNotification (always on the UI thread).
void handleUpdateDecision(GtkWindow* window, const UpdateOffer& offer, const UpdateDecision& decision);
