#include "cleanup.h"

#include "comum/as_user.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/process.h"
#include "comum/text.h"
#include "detection.h"
#include "removal.h"
#include "uninstall_log.h"

#include <chrono>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

ProcessResult runCaptured(const std::vector<std::string>& argv) {
    ProcessSpec procSpec;
    procSpec.argv = argv;
    procSpec.in = Stream::Null;
    procSpec.out = Stream::Capture;
    procSpec.err = Stream::Capture;
    procSpec.mergeOutput = true;
    return runProcess(procSpec);
}

// How long a cache tool for the home may take before the uninstaller goes on without it.
constexpr std::chrono::seconds kHomeToolLimit{60};

// A tool that writes in the home (its caches, ~/.cache for KDE's) runs as the home's owner when the
// uninstaller is root with a user's HOME, with a time limit and no login shell: a link planted there
// cannot send root's write elsewhere, and the user's start-up files cannot hold root. Root runs nothing
// in a home whose owner it cannot tell.
ProcessResult runInHome(const std::string& home, const std::vector<std::string>& argv) {
    if (::geteuid() == 0) {
        auto owner = ownerOfUserPath(joinPath(home, layout::userApplicationsDir));
        if (!owner.ok()) {
            ProcessResult r;
            r.startError = owner.error;
            return r;
        }
        if (owner.value.uid != 0)
            return runProgramAsUser(owner.value,
                                    {.argv = argv, .captureOutput = true, .timeLimit = kHomeToolLimit});
    }
    return runCaptured(argv);
}

void logCacheTool(const std::string& tool, const ProcessResult& res) {
    if (res.success())
        logUninstall("cache update (%s) succeeded", tool.c_str());
    else
        logUninstallText("cache update (" + tool + ") failed: " + res.describe() + " — " +
                         trimSpace(res.out));
}

} // namespace

void refreshCaches() {
    const std::vector<std::vector<std::string>> systemCommands = {
        {"gtk-update-icon-cache", "-f", "-t", std::string(layout::hicolorDir)},
        {"update-desktop-database", std::string(layout::systemApplicationsDir)},
    };
    for (const auto& argv : systemCommands)
        if (commandExists(argv[0]))
            logCacheTool(argv[0], runCaptured(argv));

    const std::string home = homeFromEnvironment();
    if (home.empty())
        return;
    const std::vector<std::vector<std::string>> homeCommands = {
        {"update-desktop-database", joinPath(home, layout::userApplicationsDir)},
        {"gtk-update-icon-cache", "-f", "-t", joinPath(home, ".local/share/icons/hicolor")},
        {"kbuildsycoca5", "--noincremental"},
        {"kbuildsycoca6", "--noincremental"},
    };
    for (const auto& argv : homeCommands)
        if (commandExists(argv[0]))
            logCacheTool(argv[0], runInHome(home, argv));
}

void cleanupLaunchersIfNoInstallations() {
    if (!detectAll().empty())
        return;
    logUninstallText("cleanupLaunchersIfNoInstallations: nenhuma instalação restante — removendo arquivos de "
                     "usuário");
    const std::string home = homeFromEnvironment();
    if (home.empty())
        return;
    UserFilesRemoval files = removeUserFiles(home);
    for (const auto& path : files.removed)
        logUninstallText("Removido: " + path);
    for (const auto& failure : files.failures)
        logUninstallText("Falha ao remover: " + failure);
    refreshCaches();
}
