// The application's menu entry, its per-user copy and the desktop shortcut.
#pragma once
#include "real_user.h"

#include <functional>
#include <string>
#include <vector>

// "/opt/kovant/tool/kovant-signer/kovant-signer.png" when that icon exists, else the bare "kovant-signer".
std::string valorIconeAplicacao(bool iconExists);
// The menu entry's text, every line ended by a new line.
std::string textoDesktopAplicacao(const std::string& iconValue);

// Writes "/usr/share/applications/kovant-signer.desktop" and reports on the console.
void criarDesktopSistema();
// The per-user copy of the menu entry and the desktop shortcut, marked trusted with "gio".
void criarDesktopUsuario(const RealUser& user);

// Desktop folder names tried below the home, in order.
const std::vector<std::string>& nomesPastaDesktop();
// The desktop folder: the answer of "xdg-user-dir DESKTOP" when it succeeded, is not empty, is not the
// home itself and exists; else the first existing folder of the list below the home; else "".
// "xdg-user-dir" runs as the user with the user's HOME: in root's environment it would answer with
// root's desktop. Without a user it is not asked.
std::string detectarDesktop(const RealUser& user);
// The same rule over a given answer of "xdg-user-dir" and a given existence test.
std::string escolherDesktop(const std::string& home, bool xdgOk, const std::string& xdgOutput,
                            const std::function<bool(const std::string&)>& exists);
