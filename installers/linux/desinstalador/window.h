// The uninstaller's window: the list of detected installations with a check box each, and the button
// that removes the ticked ones.
#pragma once
#include "detection.h"
#include "gtk_owner.h"

#include <functional>
#include <utility>
#include <vector>

// Runs a modal dialog to its answer (a GtkResponseType). The window uses gtk_dialog_run; tests answer
// in its place.
using DialogRunner = std::function<int(GtkDialog*)>;

struct UninstallerWindow {
    bool closed = false; // the user closed the window
    // Rebuilds the whole content from a fresh detection; the handlers call it after a removal.
    std::function<void()> buildUI;
    // Each check box with its item, in list order.
    std::vector<std::pair<GtkWidget*, InstallItem>> rows;
    DialogRunner runDialog = [](GtkDialog* dialog) { return gtk_dialog_run(dialog); };
    // Last, so that it is destroyed first, while the fields its "destroy" handler touches still live.
    OwnedWidget window;
};

inline constexpr const char* kWindowTitle = "Quilmar Kovant - Desinstalador";

// Creates the window (600 × 400, centred), builds its content once and shows it. Closing the window
// destroys it and sets `closed`.
void openUninstallerWindow(UninstallerWindow& w);

// What the description label of an item reads.
std::string itemDescription(const InstallItem& item);

// The button's handler: nothing ticked, the confirmation for path items, then `proceed`.
void onUninstallClicked(UninstallerWindow& w);

// Removes the selection behind a progress dialog, shows the result and rebuilds the list.
void proceed(UninstallerWindow& w, const std::vector<InstallItem>& selection);
