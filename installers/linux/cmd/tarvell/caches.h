// The desktop's menu and icon caches, and the commands the installer runs for the real user.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// How long a desktop tool run for the user may take before the installation goes on without it.
inline constexpr std::chrono::seconds kLimiteComandoUsuario{60};

// Runs the program as the user (comum/as_user.h `runProgramAsUser`: the user's ids, no login shell, so
// the user's start-up files cannot hold the root installer), with no input and the output discarded.
// At the time limit it is ended and a warning says so; any other result is ignored.
void executarComoUsuario(const std::string& user, const std::vector<std::string>& argv);
// Runs the program directly, with no input and the output discarded; the result is ignored.
void executarSilencioso(const std::vector<std::string>& argv);

struct ComandoCache {
    std::vector<std::string> words;
    bool comoUsuario = false;
};
// The refresh commands that run for `user` ("" when no real user is known), given which programs are on
// the search path, in order.
std::vector<ComandoCache> planoCaches(const std::string& user,
                                      const std::function<bool(const std::string&)>& onSearchPath);
// Refreshes the desktop caches: the system ones as root, the KDE and panel ones as the user.
void atualizarCaches(const std::string& user);
