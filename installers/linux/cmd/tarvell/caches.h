// The desktop's menu and icon caches, and the commands the installer runs for the real user.
#pragma once
#include <functional>
#include <string>
#include <vector>

// "su" "-" user "-c" and the words joined by single spaces: a command run as the user in a login shell.
std::vector<std::string> argvComoUsuario(const std::string& user, const std::vector<std::string>& words);
// Runs the words as the user through "su", with no input and the output discarded; waits without a
// time limit and ignores the result.
void executarComoUsuario(const std::string& user, const std::vector<std::string>& words);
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
