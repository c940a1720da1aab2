// Room on the disk for a new tree, checked before it is unpacked.
#pragma once
#include "comum/error.h"

#include <string>

// An error that tells how much is needed and how much there is, when the file system of `dir` has
// less than `needed` bytes free; nothing when it has them or cannot tell.
Error verificarEspacoLivre(const std::string& dir, unsigned long long needed);
