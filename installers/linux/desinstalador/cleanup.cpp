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

// A tool that writes in the home runs as the home's owner when the uninstaller is root (with a user's
// HOME): a link planted there cannot send root's write elsewhere. Its outcome is ignored.
void runInHome(const std::string& home, const std::vector<std::string>& argv) {
    if (::geteuid() == 0) {
        auto owner = ownerOfUserPath(joinPath(home, layout::userApplicationsDir));
        if (owner.ok() && owner.value.uid != 0) {
            ProcessResult r = runProgramAsUser(owner.value, {.argv = argv, .timeLimit = kHomeToolLimit});
            if (r.timedOut)
                logUninstallText("cache update (" + argv[0] + ") " + r.describe());
            return;
        }
    }
    (void)runCaptured(argv);
}

} // namespace

void refreshCaches() {
    const std::vector<std::vector<std::string>> commands = {
        {"gtk-update-icon-cache", "-f", "-t", std::string(layout::hicolorDir)},
        {"update-desktop-database", std::string(layout::systemApplicationsDir)},
        {"kbuildsycoca5", "--noincremental"},
        {"kbuildsycoca6", "--noincremental"},
    };
    for (const auto& argv : commands) {
        if (!commandExists(argv[0]))
            continue;
        ProcessResult res = runCaptured(argv);
        if (res.success())
            logUninstall("cache update (%s) succeeded", argv[0].c_str());
        else
            logUninstallText("cache update (" + argv[0] + ") failed: " + res.describe() + " — " +
                             trimSpace(res.out));
    }
    const std::string home = homeFromEnvironment();
    if (home.empty())
        return;
    if (commandExists("update-desktop-database"))
        runInHome(home, {"update-desktop-database", joinPath(home, layout::userApplicationsDir)});
    if (commandExists("gtk-update-icon-cache"))
        runInHome(home, {"gtk-update-icon-cache", "-f", "-t", joinPath(home, ".local/share/icons/hicolor")});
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
