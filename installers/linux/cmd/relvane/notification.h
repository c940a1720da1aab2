// The first screen of update mode: which version is offered, its release notes, and the user's
// choice (not now, snooze this version, allow anonymous data, go on).
#pragma once
#include "update_offer.h"

#include <functional>
#include <gtk/gtk.h>
#include <string>

// What the user chose on the notification.
struct UpdateDecision {
    bool update = false;    // "Próximo" and the terms accepted; else "Agora não"
    bool snooze = false;    // the snooze box
    bool always = false;    // always update by itself (the notification never offers it)
    bool telemetry = false; // the consent box

    bool operator==(const UpdateDecision&) const = default;
};

// The user's decision, on the UI thread.
using UpdateDecisionHandler = std::function<void(const UpdateDecision&)>;

// The snooze length that the notification announces; the launcher applies it.
inline constexpr int snoozeDaysAnnounced = 30;

// Shown instead of the way to install when the administrator's policy says "somente_avisar".
inline constexpr const char* adminManagedUpdatesText =
    "As atualizações deste computador são gerenciadas pelo administrador. Peça a ele a nova versão.";

// Fills the window and returns at once; sends "atualizacao_notificada" (the consent box starts
// checked), then "atualizacao_ignorada" or "atualizacao_aceita" while the box stays checked. Under a
// offer managed by the administrator there is no "Próximo", only the notice and "Agora não".
// Whether the user may install the offer, or the administrator's policy ("somente_avisar") keeps that
// to the IT team.
enum class InstallOffer { Offered, ManagedByAdministrator };
InstallOffer installOfferUnderPolicy();

void showNotification(GtkWindow* window, const UpdateOffer& offer, const std::string& releaseNotes,
                      const std::string& termsText, UpdateDecisionHandler onDecision,
                      InstallOffer install = InstallOffer::Offered);
