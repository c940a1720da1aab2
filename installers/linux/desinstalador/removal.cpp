#include "removal.h"

#include "cleanup.h"
#include "comum/files.h"
#include "comum/hosts_entry.h"
#include "comum/layout.h"
#include "comum/safe_file.h"
#include "comum/shell_quote.h"
#include "comum/text.h"
#include "comum/user_log.h"
#include "guarded_removal.h"
#include "hosts_cleanup.h"
#include "installed_tree.h"
#include "privileged_batch.h"
#include "quilmar_settings.h"
#include "removal_plan.h"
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

namespace {

// The record holds one short line; anything longer is not the installer's.
constexpr size_t kHostsRecordLimit = 4096;

} // namespace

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
    cmds.push_back(installedTreeRemovalCmd());
    // A tree parked by an installation cut short goes with it, and so does the kept installer file. Both
    // are kept whole while a mount lies inside them: "rm --one-file-system" alone would enter a bind
    // mount from the same disk.
    cmds.push_back(guardedTreeRemovalCmd(layout::parkedTargetDir));
    cmds.push_back(guardedTreeRemovalCmd(layout::keptInstallerDir));
    // Root's private copies of updates that a killed run left: no later update will clear them now.
    cmds.push_back(guardedRemovalOfEachCmd(layout::toolDir, layout::verifiedCopyPrefix));
    const std::string hosts(layout::hostsFile);
    if (auto text = readFile(hosts); text.ok()) {
        std::optional<std::string> record;
        if (auto r = readRegularFile(std::string(layout::hostsEntryRecord), kHostsRecordLimit); r.ok())
            record = r.value;
        HostsCleanup plan = planHostsCleanup(text.value, record, settings::localServiceHost, hosts);
        if (plan.command)
            cmds.push_back(*plan.command);
        // Only the entry that the installer recorded goes; whoever wrote these keeps them.
        for (const auto& kept : plan.keptLines)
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

UserFilesRemoval removeUserFiles(const std::string& home) {
    // Reached with no link on the way: a "Desktop" that leads to /etc/xdg/autostart holds nothing of
    // ours. Only what really went is reported.
    UserFilesRemoval out;
    for (const auto& path : userFiles(home)) {
        if (!userFileExists(path))
            continue;
        if (Error e = removeUserFile(path))
            out.failures.push_back(e.message);
        else
            out.removed.push_back(path);
    }
    return out;
}

namespace {

void report(std::vector<std::string>& lines, const std::string& line) {
    lines.push_back(line);
    logUninstallText(line);
}

} // namespace

std::vector<std::string> uninstallItems(const std::vector<InstallItem>& selected,
                                        const std::function<void()>& whileWaiting) {
    logUninstall("Starting uninstall of %zu items", selected.size());
    std::vector<std::string> lines;
    const std::vector<ItemPlan> items = planItems(selected);

    // The user's own files go at once, without privilege.
    std::vector<std::string> leftBehind;
    for (const auto& item : items) {
        if (item.step == ItemStep::Report) {
            lines.push_back(item.report);
        } else if (item.step == ItemStep::DeleteDirectly) {
            // A portable copy in the user's folders: as in the home, never through a link on the way.
            if (Error e = removeUserFile(item.path))
                report(lines, "Falha ao remover  " + item.path + ": " + e.message);
            else
                report(lines, "Removido : " + item.path);
        }
    }
    for (const auto& item : items)
        if (item.step == ItemStep::DeleteDirectly && pathExistsNoFollow(item.path))
            leftBehind.push_back(item.path);

    // Direct deletions are done and the batch has not run: what is left besides the selection?
    const BatchPlan batch = planBatch(items, remaining(detectAll(), selected), leftBehind,
                                      systemCleanupCmds(), std::string(layout::launcherLink));
    bool sharedFilesGone = false;
    if (!batch.empty()) {
        CapturedRun run = runPrivilegedBatch(batchLines(batch), whileWaiting);
        std::string output = trimSpace(run.output);
        if (run.error) {
            // What failed, as the batch reported it; else how the privilege tool ended.
            std::vector<std::string> failures = reportedFailures(run.output);
            std::string what = failures.empty() ? run.error.message : joinStrings(failures, "; ");
            report(lines, "Erro nas operações privilegiadas: " + what + " — " + output);
        } else {
            logUninstallText("Privileged batch concluído — " + output);
            sharedFilesGone = !batch.sharedCleanup.empty();
        }
    }

    // The user's menu entries and shortcuts go with the shared files, never while an installation stays.
    const std::string home = homeFromEnvironment();
    if (sharedFilesGone && !home.empty()) {
        UserFilesRemoval files = removeUserFiles(home);
        for (const auto& path : files.removed)
            report(lines, "Removido: " + path);
        for (const auto& failure : files.failures)
            report(lines, "Falha ao remover: " + failure);
    }

    refreshCaches();
    return lines;
}
