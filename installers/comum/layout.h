// Every path of the installed system, named once.
#pragma once
#include <string_view>

namespace layout {
inline constexpr std::string_view toolDir = "/opt/kovant/tool";
inline constexpr std::string_view targetDir = "/opt/kovant/tool/kovant-signer";
inline constexpr std::string_view launcherLink = "/opt/kovant/tool/quilmar-kovant";
// Where an installation parks the installed tree for a moment on file systems that cannot exchange two
// names; a run cut short there leaves it, and the next installer run puts it back.
inline constexpr std::string_view parkedTargetDir = "/opt/kovant/tool/.kovant-signer.anterior";
inline constexpr std::string_view parkedLauncher = "/opt/kovant/tool/.kovant-signer.anterior/quilmar-kovant";
// Root's private copies of an update's installer, checked there before they run: "<prefix>XXXXXX"
// directories in toolDir (root may execute there, nobody else may write). One that a killed run left is
// removed by the next update.
inline constexpr std::string_view verifiedCopyPrefix = ".kovant-verificado-";
inline constexpr std::string_view launcherName = "quilmar-kovant";
inline constexpr std::string_view assistantName = "relvane";
inline constexpr std::string_view uninstallerName = "quilmar-uninstaller";
inline constexpr std::string_view installedAssistant = "/opt/kovant/tool/kovant-signer/relvane";
inline constexpr std::string_view installedUninstaller = "/opt/kovant/tool/kovant-signer/quilmar-uninstaller";
inline constexpr std::string_view libDir = "/opt/kovant/tool/kovant-signer/lib";
inline constexpr std::string_view jreDir = "/opt/kovant/tool/kovant-signer/jre_amd64";
inline constexpr std::string_view appIcon = "/opt/kovant/tool/kovant-signer/kovant-signer.png";
inline constexpr std::string_view uninstallerIconInTarget =
    "/opt/kovant/tool/kovant-signer/desinstalador-icon.png";
inline constexpr std::string_view uninstallerScript = "/opt/kovant/tool/kovant-signer/launch-uninstaller.sh";
// The installer file of the installed version, kept beside the tree (not in it, so a switch of the tree
// leaves it alone) as the base an update's delta is applied to.
inline constexpr std::string_view keptInstallerDir = "/opt/kovant/tool/instalador";
inline constexpr std::string_view jarPrefix = "kovant-signer-";
inline constexpr std::string_view jarSuffix = ".jar";

inline constexpr std::string_view systemApplicationsDir = "/usr/share/applications";
inline constexpr std::string_view systemMenuEntry = "/usr/share/applications/kovant-signer.desktop";
inline constexpr std::string_view systemUninstallEntry =
    "/usr/share/applications/kovant-signer-uninstall.desktop";
inline constexpr std::string_view hicolorDir = "/usr/share/icons/hicolor";
inline constexpr std::string_view uninstallerIconDir = "/usr/share/icons/hicolor/256x256/apps";
inline constexpr std::string_view uninstallerIcon =
    "/usr/share/icons/hicolor/256x256/apps/kovant-signer-uninstall.png";
inline constexpr std::string_view systemAutostartDir = "/etc/xdg/autostart";
inline constexpr std::string_view systemAutostartEntry = "/etc/xdg/autostart/kovant-signer.desktop";
inline constexpr std::string_view hostsFile = "/etc/hosts";
// Written by the installer when it added its line to the hosts file (it then holds that line): only
// then does the uninstaller remove the line. Kept in the tree, so a new version carries it over.
inline constexpr std::string_view hostsEntryRecord = "/opt/kovant/tool/kovant-signer/.hosts-entry";
inline constexpr std::string_view menuEntryName = "kovant-signer.desktop";

// Below the user's home directory.
inline constexpr std::string_view userApplicationsDir = ".local/share/applications";
inline constexpr std::string_view userAutostartDir = ".config/autostart";
inline constexpr std::string_view kovantDir = ".kovant";
inline constexpr std::string_view updateConfigName = "update_config.json";

inline constexpr std::string_view installerFileFormat = "Quilmar-Kovant-%s-Linux-x86_64.bin";
} // namespace layout
