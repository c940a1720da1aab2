/*
 * Composes the uninstaller's launcher script and the desktop entry that runs it, and writes both.
 * gravarScriptDesinstalador can fill a tree that is not live yet, because the directory written to
 * and the path named in the script are separate arguments. criarAtalhoDesinstalador works on the
 * fixed layout paths, and its script and menu entry failures become printed warnings, not a
 * returned error.
 */
#include "uninstaller_entry.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "console.h"
#include "icon_copy.h"

std::string textoScriptDesinstalador(const std::string& target) {
    // The quotes keep a target with spaces one word, and `exec` replaces the shell with the
    // uninstaller, whose two output streams both go to the log.
    return "#!/bin/sh\n"
           "\n"
           "LOG=\"$HOME/.kovant/quilmar-uninstaller.log\"\n"
           "mkdir -p \"$HOME/.kovant\" 2>/dev/null || true\n"
           "exec \"" +
           target + "/" + std::string(layout::uninstallerName) + "\" --gui >> \"$LOG\" 2>&1\n";
}

std::string textoDesktopDesinstalador(const std::string& scriptPath, const std::string& iconValue) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Remover Quilmar Kovant\n"
           "Comment=Remover Quilmar Kovant\n"
           "Exec=" +
           scriptPath + "\nIcon=" + iconValue +
           "\n"
           "Terminal=false\n"
           "Categories=Utility;System;\n";
}

Error gravarScriptDesinstalador(const std::string& dir, const std::string& target) {
    return writeFile(joinPath(dir, baseName(layout::uninstallerScript)), textoScriptDesinstalador(target),
                     0755);
}

void criarAtalhoDesinstalador(const std::string& iconSourceOption) {
    const std::string target(layout::targetDir);
    std::string source =
        iconSourceOption.empty() ? std::string(layout::uninstallerIconInTarget) : iconSourceOption;
    // A bare icon name, which the desktop looks up in its icon theme. It stays in use when the
    // source is missing or the copy does not report success.
    std::string icon = "kovant-signer-uninstall";
    if (pathExistsNoFollow(source)) {
        (void)makeDirs(std::string(layout::uninstallerIconDir), 0755);
        if (copiarIcone(source, std::string(layout::uninstallerIcon)))
            icon = layout::uninstallerIcon;
    }
    // The script is part of the tree and was written before the switch (gravarScriptDesinstalador); it
    // is written here only for a tree that lacks it.
    const std::string script(layout::uninstallerScript);
    if (!pathExistsNoFollow(script))
        if (Error e = gravarScriptDesinstalador(target, target); e) {
            // Returning here keeps the menu from getting an entry whose script does not exist.
            printErr("  Aviso: script do desinstalador não criado: " + e.message + "\n");
            return;
        }
    if (Error e = writeFile(std::string(layout::systemUninstallEntry),
                            textoDesktopDesinstalador(script, icon), 0644))
        printErr("  Aviso: atalho do desinstalador não criado: " + e.message + "\n");
}
