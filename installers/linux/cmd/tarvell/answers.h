// Answers typed on the terminal to the installer's yes/no questions (default yes).
#pragma once
#include <string>
#include <string_view>

// Trimmed and lower-cased, the Portuguese capitals with accents included ("NÃO" becomes "não").
std::string normalizarResposta(std::string_view answer);
// "n", "nao", "não" and "no" decline; anything else, the empty answer included, accepts.
bool respostaNegativa(const std::string& normalizedAnswer);
