// The first window of each mode; each fills the window and returns at once.
#pragma once
#include "update_offer.h"

#include <gtk/gtk.h>
#include <string>

// "Quilmar Kovant - Instalacao": closing it from the title bar ends the program with code 1. `source`
// is the installer file to install from.
GtkWindow* openInstallationWindow(GtkApplication* app, const UpdateOffer& offer, const std::string& source,
                                  const std::string& releaseNotes, const std::string& termsText);
// "Quilmar Kovant - Atualizacao disponivel": closing it ends the main loop (code 0).
GtkWindow* openUpdateWindow(GtkApplication* app, const UpdateOffer& offer, const std::string& releaseNotes,
                            const std::string& termsText);
// "Quilmar Kovant - Teste da tela de erro" with the failure screen and a sample text.
GtkWindow* openTestErrorWindow(GtkApplication* app);
