// The uninstaller's menu entry, its icon and the script that the entry runs.
#pragma once
#include "comum/error.h"

#include <string>

// "launch-uninstaller.sh": starts the uninstaller as the desktop user, its output appended to
// "$HOME/.kovant/quilmar-uninstaller.log".
std::string textoScriptDesinstalador(const std::string& target);
std::string textoDesktopDesinstalador(const std::string& scriptPath, const std::string& iconValue);

// Writes "launch-uninstaller.sh" for the tree installed at `target` into `dir` (the new tree before its
// switch, so that the tree goes live whole).
Error gravarScriptDesinstalador(const std::string& dir, const std::string& target);

// Copies the uninstaller icon (from `iconSourceOption`, else the one in the target), writes the script
// (mode 0755) and, when it was written, the menu entry (mode 0644). Says nothing; errors are ignored.
void criarAtalhoDesinstalador(const std::string& iconSourceOption);
