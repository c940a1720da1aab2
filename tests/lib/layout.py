"""Where the installed program and its traces are, named once for the tests: the tree under /opt, the
launcher link, the menu and autostart entries, the icons, and the files in a user's ".kovant"."""

KOVANT_DIR = "/opt/kovant"
TOOL_DIR = KOVANT_DIR + "/tool"
TARGET = TOOL_DIR + "/kovant-signer"
LAUNCHER = TOOL_DIR + "/quilmar-kovant"  # the link that menus, autostart and relvane start
LAUNCHER_IN_TREE = TARGET + "/quilmar-kovant"
RELVANE = TARGET + "/relvane"
LIB = TARGET + "/lib"
APP_ICON = TARGET + "/kovant-signer.png"
UNINSTALL_SCRIPT = TARGET + "/launch-uninstaller.sh"
UNINSTALLER_IN_TREE = TARGET + "/quilmar-uninstaller"
# The installed tree parked by an installation on a file system without exchange, for a moment.
PARKED_TARGET = TOOL_DIR + "/.kovant-signer.anterior"
KEPT_INSTALLER_DIR = TOOL_DIR + "/instalador"  # the installed version's installer file, base of a delta
# Root's private copies of an update's installer: "<prefix>XXXXXX" directories in TOOL_DIR.
VERIFIED_COPY_PREFIX = ".kovant-verificado-"

ENTRY_NAME = "kovant-signer.desktop"
APPLICATIONS = "/usr/share/applications"
MENU_ENTRY = APPLICATIONS + "/" + ENTRY_NAME
UNINSTALL_ENTRY = APPLICATIONS + "/kovant-signer-uninstall.desktop"
ICONS = "/usr/share/icons"
HICOLOR = ICONS + "/hicolor"
ICON_APPS = HICOLOR + "/256x256/apps"
SYSTEM_ICON = ICON_APPS + "/kovant-signer.png"
UNINSTALL_ICON = ICON_APPS + "/kovant-signer-uninstall.png"
AUTOSTART_DIR = "/etc/xdg/autostart"
SYSTEM_AUTOSTART = AUTOSTART_DIR + "/" + ENTRY_NAME
UNINSTALL_SYSTEM_LOG = "/var/log/kovant-signer-uninstall.log"


def jar(version):
    return f"{LIB}/kovant-signer-{version}.jar"


# In a user's home directory.
def user_menu_entry(home):
    return f"{home}/.local/share/applications/{ENTRY_NAME}"


def desktop_shortcut(home, desktop="Desktop"):
    return f"{home}/{desktop}/{ENTRY_NAME}"


def user_autostart_dir(home):
    return f"{home}/.config/autostart"


def user_autostart(home):
    return f"{user_autostart_dir(home)}/{ENTRY_NAME}"


def kovant_file(home, name):
    """A file of the user's ".kovant" directory (logs, preferences)."""
    return f"{home}/.kovant/{name}"


def installed_entries(home):
    """Every file an installation for this user writes outside its tree, hosts included."""
    return ["/etc/hosts", MENU_ENTRY, UNINSTALL_ENTRY, SYSTEM_AUTOSTART,
            user_menu_entry(home), desktop_shortcut(home), user_autostart(home)]


def update_log(home):
    return kovant_file(home, "update.log")


def install_log(home):
    return kovant_file(home, "install.log")


def launcher_log(home):
    return kovant_file(home, "quilmar-launcher.log")


def uninstall_log(home):
    return kovant_file(home, "uninstall.log")


def update_config(home):
    return kovant_file(home, "update_config.json")
