// Start-up failures shown on the desktop: zenity, else kdialog, else only the log.
#pragma once
#include <string>

inline constexpr const char* errorDialogTitle = "Quilmar Kovant - Erro";

// Logs "ERRO: " + message and shows it in a modal error dialog; returns when the dialog is closed.
void showErrorGUI(const std::string& message);
