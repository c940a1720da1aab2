#include "removal.h"

#include "cleanup.h"
#include "comum/files.h"
#include "comum/hosts_entry.h"
#include "comum/layout.h"
#include "comum/shell_quote.h"
#include "comum/text.h"
#include "hosts_cleanup.h"
#include "privileged_batch.h"
#include "quilmar_settings.h"
#include "system_path.h"
#include "uninstall_log.h"

bool removedByPath(const std::string& type) {
    return type == "Instalador" || type == "Isolado" || type == "AppImage" || type.empty();
}

std::vector<InstallItem> remaining(const std::vector<InstallItem>& detected,
                                   const std::vector<InstallItem>& selected) {
    std::vector<InstallItem> left;
    for (const auto& d : detected) {
        bool chosen = false;
        for (const auto& s : selected)
            chosen = chosen || sameInstallation(d, s);
        if (!chosen)
            left.push_back(d);
    }
    return left;
}

std::vector<std::string> systemCleanupCmds() {
    const std::string target(layout::targetDir);
    const std::string apps(layout::uninstallerIconDir);
    std::vector<std::string> cmds;
    for (const std::string& path : {
             std::string(layout::systemMenuEntry),
             std::string(layout::systemUninstallEntry),
             std::string(layout::appIcon),
             joinPath(target, "kovant-signer-uninstall.png"),
             std::string(layout::uninstallerIconInTarget),
             joinPath(apps, "kovant-signer.png"),
             std::string(layout::uninstallerIcon),
         })
        cmds.push_back("rm -f " + shellQuote(path));
    cmds.push_back("rm -f " + std::string(layout::launcherLink));
    cmds.push_back("rm -rf " + target);
    const std::string hosts(layout::hostsFile);
    if (auto text = readFile(hosts); text.ok()) {
        if (auto line = hostsCleanupCmd(text.value, settings::localServiceHost, hosts))
            cmds.push_back(*line);
        // Only the installer's own entry goes; whoever wrote these keeps them.
        for (const auto& kept : otherLinesNamingHost(text.value, settings::localServiceHost))
            logUninstallText(hosts + ": linha mantida (não escrita pelo instalador): " + kept);
    }
    return cmds;
}

std::vector<std::string> userFiles(const std::string& home) {
    return {
        joinPath(home, ".local/share/applications/kovant-signer.desktop"),
        joinPath(home, ".local/share/applications/kovant-signer-uninstall.desktop"),
        joinPath(home, "Desktop/kovant-signer.desktop"),
        joinPath(home, "Área de Trabalho/kovant-signer.desktop"),
        joinPath(home, ".local/share/icons/hicolor/256x256/apps/kovant-signer.png"),
    };
}

std::vector<std::string> removeUserFiles(const std::string& home) {
    std::vector<std::string> removed;
    for (const auto& path : userFiles(home)) {
        if (!pathExists(path))
            continue;
        (void)removePath(path);
        removed.push_back(path);
    }
    return removed;
}

std::vector<std::string> uninstallItems(const std::vector<InstallItem>& selected,
                                        const std::function<void()>& whileWaiting) {
    logUninstall("Starting uninstall of %zu items", selected.size());
    std::vector<std::string> lines;
    std::vector<std::string> privCmds;

    for (const auto& item : selected) {
        if (item.Type == "RPM") {
            if (item.Package.empty()) {
                lines.push_back("Nome do pacote RPM desconhecido");
                continue;
            }
            // The first package manager that succeeds ends the line.
            const std::string q = shellQuote(item.Package);
            privCmds.push_back("dnf remove -y " + q + " 2>/dev/null ||" + " yum remove -y " + q +
                               " 2>/dev/null ||" + " rpm -e " + q);
        } else if (item.Type == "Debian") {
            if (item.Package.empty()) {
                lines.push_back("Nome do pacote Debian desconhecido");
                continue;
            }
            privCmds.push_back("DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y " +
                               shellQuote(item.Package));
        } else if (removedByPath(item.Type)) {
            if (item.Path.empty())
                continue;
            if (isSystemPath(item.Path)) {
                // For the installer's item this is only the launcher link; the tree is shared.
                privCmds.push_back("rm -f " + shellQuote(item.Path));
                continue;
            }
            // The user's own files go at once, without privilege.
            if (Error e = removePath(item.Path)) {
                std::string line = "Falha ao remover  " + item.Path + ": " + e.message;
                lines.push_back(line);
                logUninstallText(line);
            } else {
                std::string line = "Removido : " + item.Path;
                lines.push_back(line);
                logUninstallText(line);
            }
        } else {
            lines.push_back("Tipo desconhecido: " + item.Type);
        }
    }

    // Direct deletions are done and the batch has not run: what is left besides the selection?
    const bool nothingLeft = remaining(detectAll(), selected).empty();
    if (nothingLeft)
        for (auto& cmd : systemCleanupCmds())
            privCmds.push_back(std::move(cmd));

    if (!privCmds.empty()) {
        CapturedRun run = runPrivilegedBatch(privCmds, whileWaiting);
        std::string output = trimSpace(run.output);
        if (run.error) {
            std::string line = "Erro nas operações privilegiadas: " + run.error.message + " — " + output;
            lines.push_back(line);
            logUninstallText(line);
        } else {
            logUninstallText("Privileged batch concluído — " + output);
        }
    }

    const std::string home = homeFromEnvironment();
    if (nothingLeft && !home.empty()) {
        for (const auto& path : removeUserFiles(home)) {
            std::string line = "Removido: " + path;
            lines.push_back(line);
            logUninstallText(line);
        }
    }

    refreshCaches();
    return lines;
}
