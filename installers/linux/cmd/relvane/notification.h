// The first screen of update mode: which version is offered, its release notes, and the user's
// choice (not now, snooze this version, allow anonymous data, go on).
#pragma once
#include <functional>
#include <gtk/gtk.h>
#include <string>

// The user's decision, on the UI thread: update, snooze, always (always false here), telemetry.
using UpdateDecisionHandler = std::function<void(bool update, bool snooze, bool always, bool telemetry)>;

// The snooze length that the notification announces; the launcher applies it.
inline constexpr int snoozeDaysAnnounced = 30;

// Fills the window and returns at once; sends "atualizacao_notificada" (the consent box starts
// checked), then "atualizacao_ignorada" or "atualizacao_aceita" while the box stays checked.
void showNotification(GtkWindow* window, const std::string& currentVersion, const std::string& newVersion,
                      const std::string& releaseNotes, const std::string& termsText,
                      UpdateDecisionHandler onDecision);
