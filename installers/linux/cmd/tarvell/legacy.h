// Desktop entries left by earlier portable (AppImage) releases.
#pragma once
#include <string>
#include <vector>

// An entry of this product that runs an AppImage: it names ".AppImage" or ".appimage", does not name the
// installed launcher, and its Name, Exec or Icon line mentions "kovant" or "quilmar" in any case.
bool ehAtalhoLegado(const std::string& content);

// The folders scanned, in order: the two system ones, then four below the home (relative to it).
const std::vector<std::string>& pastasLegadoSistema();
const std::vector<std::string>& pastasLegadoUsuario();

// Removes the legacy entries from the system folders (as root) and from the home's folders (as the
// user when one is known), printing each removal. The source file itself is never touched.
void removerLegado(const std::string& source, const std::string& user, const std::string& home);
