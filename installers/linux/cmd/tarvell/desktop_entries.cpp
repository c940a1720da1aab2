/*
 * Writes the application's menu entry for the system, then copies it to the user's menu folder and
 * desktop. criarDesktopSistema has to run first, since criarDesktopUsuario copies the file it
 * writes and does nothing when that file is absent. The desktop folder is the one xdg-user-dir
 * reports when run as the user, or else the first known folder name that exists. Failures end as
 * warnings or are passed over; none is returned to the caller.
 */
#include "desktop_entries.h"

#include "caches.h"
#include "comum/as_user.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/process.h"
#include "comum/text.h"
#include "console.h"
#include "user_files.h"

// Gives the icon's path when the file exists, otherwise a bare name that the desktop looks up in
// its icon theme.
std::string valorIconeAplicacao(bool iconExists) {
    return iconExists ? std::string(layout::appIcon) : "kovant-signer";
}

// The launcher stands in both TryExec and Exec, so menus can hide the entry once the launcher is
// gone.
std::string textoDesktopAplicacao(const std::string& iconValue) {
    std::string launcher(layout::launcherLink);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quilmar Kovant\n"
           "GenericName[pt_BR]=Quilmar Kovant\n"
           "Comment[pt_BR]=Assinatura digital ICP-Brasil\n"
           "TryExec=" +
           launcher + "\nExec=" + launcher + " %U\nIcon=" + iconValue +
           "\n"
           "Terminal=false\n"
           "Categories=Network;Office;Utility;Security;\n"
           "Keywords=assinatura-digital;certificado;ICP-Brasil;\n"
           "MimeType=application/pdf;application/xml;\n"
           "StartupWMClass=org-varunel-signer-kovant-desktop-Main\n"
           "X-GNOME-Autostart-enabled=true\n"
           "X-GNOME-Autostart-Delay=5\n";
}

void criarDesktopSistema() {
    // The icon has to be installed before this point, because the check is made once and its
    // result is written into the entry.
    std::string icon = valorIconeAplicacao(pathExists(std::string(layout::appIcon)));
    (void)makeDirs(std::string(layout::systemApplicationsDir), 0755);
    std::string entry(layout::systemMenuEntry);
    if (Error e = writeFile(entry, textoDesktopAplicacao(icon), 0644)) {
        printErr("  Aviso: não foi possível criar atalho de sistema: " + e.message + "\n");
        return;
    }
    printOut("  Atalho de sistema criado: " + entry + "\n");
}

// The order is the priority: a home with both "Desktop" and "Bureau" gives "Desktop".
const std::vector<std::string>& nomesPastaDesktop() {
    static const std::vector<std::string> names = {"Desktop", "Área de Trabalho", "Escritorio", "Bureau",
                                                   "Schreibtisch"};
    return names;
}

std::string escolherDesktop(const std::string& home, bool xdgOk, const std::string& xdgOutput,
                            const std::function<bool(const std::string&)>& exists) {
    std::string answer = trimSpace(xdgOutput);
    // The tool's output ends in a newline, so the trimmed text is compared. An answer equal to the
    // home itself is turned down, or the shortcut would land there, and the list of names is tried
    // instead.
    if (xdgOk && !answer.empty() && answer != home && exists(answer))
        return answer;
    for (const auto& name : nomesPastaDesktop()) {
        std::string candidate = home + "/" + name;
        if (exists(candidate))
            return candidate;
    }
    return "";
}

namespace {

// "xdg-user-dir" reads the user's own files (it sources ~/.config/user-dirs.dirs): one that holds it
// longer than this gives way to the folder names of the list.
constexpr std::chrono::seconds kLimiteXdgUserDir{10};

// The answer of "xdg-user-dir DESKTOP" run as the user, with the user's HOME and without root's
// XDG_CONFIG_HOME (it names the file that holds the answer); an error when it could not run or failed.
Result<std::string> xdgDesktopDoUsuario(const RealUser& user) {
    auto ids = lookupUserIds(user.name);
    if (!ids.ok())
        return {"", ids.error};
    ids.value.home = user.home;
    ProcessResult r = runProgramAsUser(
        ids.value,
        {.argv = {"xdg-user-dir", "DESKTOP"}, .captureOutput = true, .timeLimit = kLimiteXdgUserDir});
    if (r.timedOut)
        printErr("  Aviso: xdg-user-dir não terminou em " + std::to_string(kLimiteXdgUserDir.count()) +
                 " s; procurando a área de trabalho pelos nomes conhecidos\n");
    if (!r.success())
        return {"", makeError(r.describe())};
    return {r.out, {}};
}

} // namespace

// Without a user name the tool is not run at all; the error result sends escolherDesktop straight
// to the folder names. An empty return means that no desktop folder was found.
std::string detectarDesktop(const RealUser& user) {
    Result<std::string> xdg =
        user.name.empty() ? Result<std::string>{"", makeError("sem usuário")} : xdgDesktopDoUsuario(user);
    return escolherDesktop(user.home, xdg.ok(), xdg.value,
                           [](const std::string& p) { return pathExists(p); });
}

void criarDesktopUsuario(const RealUser& user) {
    const std::string systemEntry(layout::systemMenuEntry);
    const std::string entryName(layout::menuEntryName);
    if (user.home.empty() || !pathExists(systemEntry))
        return;
    // A failed copy to the menu only warns, as the desktop shortcut does not depend on it.
    if (Error e =
            copiarComoUsuario(user, systemEntry, joinPath(user.home, layout::userApplicationsDir), entryName))
        printErr("  Aviso: atalho do menu do usuário não criado: " + e.message + "\n");

    std::string desk = detectarDesktop(user);
    if (desk.empty())
        return;
    // Without the copied file there is nothing for gio to mark, so the function ends here.
    if (Error e = copiarComoUsuario(user, systemEntry, desk, entryName)) {
        printErr("  Aviso: atalho na área de trabalho não criado: " + e.message + "\n");
        return;
    }

    // GNOME asks for this mark before it starts a launcher from the desktop. gio keeps it in the
    // metadata of the account that runs it, so the command goes through the user's ids whenever
    // the name is known.
    if (onPath("gio")) {
        std::string shortcut = desk + "/" + entryName;
        if (!user.name.empty())
            executarComoUsuario(user.name, {"gio", "set", shortcut, "metadata::trusted", "true"});
        else
            executarSilencioso({"gio", "set", shortcut, "metadata::trusted", "true"});
    }
    // Reports the copy alone: it is printed even when gio is absent or its command failed.
    printOut("  Atalho na área de trabalho: " + desk + "\n");
}
