// Answers typed on the terminal to the installer's yes/no questions (default yes).
#pragma once
#include <string>
#include <string_view>

// Trimmed and lower-cased, the Portuguese capitals with accents included ("NÃO" becomes "não").
std::string normalizarResposta(std::string_view answer);
// "n", "nao", "não" and "no" decline; anything else, the empty answer included, accepts.
bool respostaNegativa(const std::string& normalizedAnswer);
// The reinstall question's answer is its first word: "n foo" declines, "nfoo" and "sim n" do not.
bool recusaReinstalacao(std::string_view line);
