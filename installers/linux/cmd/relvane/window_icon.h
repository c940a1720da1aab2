// The application's window icon, from the directory named by APPDIR.
#pragma once
#include <gtk/gtk.h>
#include <string>

// Tries "instalador-icon.png", then "kovant-signer.png" in `dir`; the first file read whole becomes
// the default icon of every window. Returns the file used, or "" (failures are silent).
std::string setWindowIconFrom(const std::string& dir);
