/*
 * Chooses which desktop refresh tools to run and runs them one after another. planoCaches builds
 * the list as plain data from the user name and a search-path check, so the choice can be examined
 * without starting a process. atualizarCaches supplies the real lookup and hands each entry to the
 * direct runner or to the one that takes on the user's ids. Both runners return nothing, so a
 * failed tool never stops the loop.
 */
#include "caches.h"

#include "comum/as_user.h"
#include "comum/layout.h"
#include "comum/process.h"
#include "console.h"

void executarSilencioso(const std::vector<std::string>& argv) {
    (void)runProcess({.argv = argv, .in = Stream::Null, .out = Stream::Null, .err = Stream::Null});
}

void executarComoUsuario(const std::string& user, const std::vector<std::string>& argv) {
    auto ids = lookupUserIds(user);
    // An account that cannot be looked up skips the command without a message; it is not run with
    // the installer's own ids instead.
    if (!ids.ok())
        return;
    ProcessResult r = runProgramAsUser(ids.value, {.argv = argv, .timeLimit = kLimiteComandoUsuario});
    if (r.timedOut)
        printErr("  Aviso: " + argv[0] + " não terminou em " + std::to_string(kLimiteComandoUsuario.count()) +
                 " s; a instalação continua sem ele\n");
}

std::vector<ComandoCache> planoCaches(const std::string& user,
                                      const std::function<bool(const std::string&)>& onSearchPath) {
    const bool haUsuario = !user.empty();
    const std::vector<ComandoCache> all = {
        {{"update-desktop-database", std::string(layout::systemApplicationsDir)}, false},
        {{"gtk-update-icon-cache", "-f", "-t", std::string(layout::hicolorDir)}, false},
        {{"kbuildsycoca6", "--noincremental"}, haUsuario},
        {{"kbuildsycoca5", "--noincremental"}, haUsuario},
    };
    std::vector<ComandoCache> plan;
    for (const auto& c : all)
        if (onSearchPath(c.words[0]))
            plan.push_back(c);
    // The KDE entries stay in the plan without a user and run directly, but the panel commands are
    // dropped.
    if (!haUsuario)
        return plan;
    if (onSearchPath("xfce4-panel"))
        plan.push_back({{"xfce4-panel", "-r"}, true});
    if (onSearchPath("mate-panel"))
        plan.push_back({{"mate-panel", "--reset"}, true});
    return plan;
}

void atualizarCaches(const std::string& user) {
    for (const auto& c : planoCaches(user, [](const std::string& p) { return onPath(p); })) {
        if (c.comoUsuario)
            executarComoUsuario(user, c.words);
        else
            executarSilencioso(c.words);
    }
}
