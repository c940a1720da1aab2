#include "installer_plan.h"

#include "comum/files.h"
#include "comum/shell_quote.h"
#include "comum/text.h"
#include "update/verified_run.h"

namespace {

const std::string kBinSuffix = ".bin";

std::string withoutBinSuffix(const std::string& path) {
    if (path.size() <= kBinSuffix.size() || !path.ends_with(kBinSuffix))
        return "";
    return path.substr(0, path.size() - kBinSuffix.size());
}

std::string removalCommand(const oldPackage& p) {
    std::string q = shellQuote(p.name);
    std::string cmd;
    if (p.manager == "rpm")
        cmd = "(command -v dnf >/dev/null 2>&1 && dnf remove -y " + q +
              ") || (command -v yum >/dev/null 2>&1 && yum remove -y " + q + ") || rpm -e " + q;
    else
        cmd = "apt-get remove -y " + q;
    std::string note = "Removendo versao anterior: " + p.name + " (" + p.manager + " " + p.version + ")...";
    // No "|| true": a failed removal stops the chain and its status is the script's.
    return "(echo " + shellQuote(note) + " && " + cmd + ")";
}

} // namespace

InstallerPlan planInstallerRun(const InstallerRequest& request, const MachineFacts& facts) {
    InstallerPlan plan;
    plan.installer = request.installerPath;
    if (!facts.fileExists(plan.installer)) {
        std::string shorter = withoutBinSuffix(plan.installer);
        if (shorter.empty() || !facts.fileExists(shorter)) {
            plan.missingMessage = formatText("installer não encontrado em %s", request.installerPath.c_str());
            return plan;
        }
        plan.fallbackWarning =
            formatText("aviso: installer não encontrado com .bin, usando %s", shorter.c_str());
        plan.installer = shorter;
    }
    plan.verifier = request.verifier;
    if (!plan.verifier.empty() && !facts.fileExists(plan.verifier)) {
        plan.missingMessage =
            formatText("assistente instalado não encontrado em %s: a atualização só é instalada por uma "
                       "instalação existente",
                       plan.verifier.c_str());
        return plan;
    }
    plan.sourcePath = request.sourcePath;
    if (!request.iconDir.empty()) {
        std::string appIcon = joinPath(request.iconDir, "kovant-signer.png");
        if (facts.fileExists(appIcon))
            plan.icons.push_back({"--icon-source", appIcon});
        std::string uninstallerIcon = joinPath(request.iconDir, "desinstalador-icon.png");
        if (!facts.fileExists(uninstallerIcon))
            uninstallerIcon = joinPath(request.iconDir, "desinstalador/media/desinstalador-icon.png");
        if (facts.fileExists(uninstallerIcon))
            plan.icons.push_back({"--uninstaller-icon-source", uninstallerIcon});
    }
    // The user's "no" to anonymous data holds for the installer too.
    plan.withoutTelemetry = !request.telemetryConsent;
    plan.privilegeTool = facts.pkexecOnPath ? "pkexec" : "sudo";
    return plan;
}

std::string installerCommand(const InstallerPlan& plan) {
    std::string command =
        shellQuote(plan.installer) + " --source " + shellQuote(plan.sourcePath) + " --install";
    for (const auto& icon : plan.icons)
        command += " " + icon.option + " " + shellQuote(icon.file);
    if (plan.withoutTelemetry)
        command += " --sem-telemetria";
    if (!plan.verifier.empty())
        command = shellQuote(plan.verifier) + " " + std::string(verifiedRunOption) + " " + command;
    return command;
}

std::string installerScript(const std::string& installerCommand, const std::vector<oldPackage>& packages) {
    if (packages.empty())
        return installerCommand;
    std::vector<std::string> removals;
    for (const auto& p : packages)
        removals.push_back(removalCommand(p));
    const std::vector<std::string> lines = {
        // The user on whose behalf the tool runs, and that user's home.
        "REAL_HOME=\"$HOME\"",
        "REAL_USER=\"\"",
        "if [ -n \"$SUDO_USER\" ]; then",
        "  REAL_USER=\"$SUDO_USER\"",
        "elif [ -n \"$PKEXEC_UID\" ]; then",
        "  REAL_USER=$(getent passwd \"$PKEXEC_UID\" 2>/dev/null | cut -d: -f1 || true)",
        "fi",
        "[ -n \"$REAL_USER\" ] && REAL_HOME=$(getent passwd \"$REAL_USER\" 2>/dev/null | cut -d: -f6 || echo "
        "\"/home/$REAL_USER\")",
        // Everything done in the home is done as its user (ids and groups taken, no login shell): a link
        // planted there leads root nowhere, and nothing there becomes root's.
        "as_real_user() {",
        "  if [ -n \"$REAL_USER\" ] && [ \"$REAL_USER\" != root ]; then",
        "    setpriv --reuid=\"$REAL_USER\" --regid=\"$(id -g -- \"$REAL_USER\")\" --init-groups -- \"$@\"",
        "  else",
        "    \"$@\"",
        "  fi",
        "}",
        // A tree written by the user reaches the disk before the script relies on it: each file and
        // directory in it is fsynced, then the home that holds its entry.
        "sync_tree() {",
        "  as_real_user find \"$1/\" \\( -type f -o -type d \\) -exec sync -- {} + && as_real_user sync -- "
        "\"$REAL_HOME\"",
        "}",
        "KOVANT_DIR=\"$REAL_HOME/.kovant\"",
        "KOVANT_BAK=\"\"",
        // A copy that a power loss kept from an earlier run is left to the user, and named in the log.
        "as_real_user find \"$REAL_HOME/\" -maxdepth 1 -name '.kovant-copia.*' -type d -printf "
        "'Cópia da configuração de uma migração anterior mantida em %p\\n' 2>/dev/null",
        // The user's ".kovant" is saved first, on the home's own file system (not a tmpfs /tmp), and is on
        // the disk before anything is installed or removed; when something is there and cannot be saved
        // (even when the user's ids cannot be taken), nothing may run.
        "if [ -e \"$KOVANT_DIR\" ] || [ -L \"$KOVANT_DIR\" ]; then",
        "  if ! KOVANT_BAK=$(as_real_user mktemp -d \"$REAL_HOME/.kovant-copia.XXXXXX\") ||",
        "    ! as_real_user cp -a \"$KOVANT_DIR/.\" \"$KOVANT_BAK/\" || ! sync_tree \"$KOVANT_BAK\"; then",
        "    echo \"Falha ao preservar a configuração de $KOVANT_DIR: nada foi instalado nem removido\" >&2",
        "    [ -n \"$KOVANT_BAK\" ] && as_real_user rm -rf \"$KOVANT_BAK\"",
        "    exit 1",
        "  fi",
        "  echo \"Configuracao do quilmar preservada antes da migracao\"",
        "fi",
        // The old packages are the only working version until the installer has succeeded.
        installerCommand,
        "STATUS=$?",
        "if [ \"$STATUS\" -eq 0 ]; then",
        "  " + joinStrings(removals, " && "),
        "  STATUS=$?",
        "  [ \"$STATUS\" -eq 0 ] || echo \"Falha ao remover a versão anterior (código $STATUS)\" >&2",
        "else",
        "  echo \"O instalador falhou (código $STATUS): versões anteriores mantidas\" >&2",
        "fi",
        // The saved copy goes back in every case, written by the user; it is deleted only once it is back
        // on the disk.
        "if [ -n \"$KOVANT_BAK\" ]; then",
        "  if as_real_user mkdir -p \"$KOVANT_DIR\" && as_real_user cp -a \"$KOVANT_BAK/.\" "
        "\"$KOVANT_DIR/\" && sync_tree \"$KOVANT_DIR\"; then",
        "    as_real_user rm -rf \"$KOVANT_BAK\"",
        "    echo \"Configuracao restaurada em $KOVANT_DIR\"",
        "  else",
        "    echo \"Falha ao restaurar a configuração em $KOVANT_DIR; cópia mantida em $KOVANT_BAK\" >&2",
        "    [ \"$STATUS\" -eq 0 ] && STATUS=1",
        "  fi",
        "fi",
        "exit \"$STATUS\"",
    };
    std::string script;
    for (const auto& l : lines)
        script += l + "\n";
    return script;
}
