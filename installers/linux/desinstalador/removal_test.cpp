/*
 * Runs uninstallItems from start to finish against a FakeSystem and checks what it leaves behind:
 * the result lines, the recorded privilege requests, the files in the scratch home and the log.
 * Each such test builds the FakeSystem first, because it replaces HOME and PATH for the whole
 * process, and then sets up installations and files. The privileged script is recorded and not
 * executed, so its commands are compared as text through batchCommands. A few tests check
 * isSystemPath, systemCleanupCmds and remaining directly.
 */
#include "removal.h"

#include "comum/files.h"
#include "comum/text.h"
#include "fake_system.h"
#include "guarded_removal.h"
#include "installed_tree.h"
#include "privileged_batch.h"
#include "system_path.h"

#include <gtest/gtest.h>

namespace {

// The commands of the batch, in order: the lines that the script runs with their status checked.
std::vector<std::string> batchCommands(const PrivilegeCall& call) {
    // EXPECT followed by a plain return, because the ASSERT macros cannot be used in a function
    // that returns a value. The script is the third argument, so indexing needs this check.
    EXPECT_EQ(call.args.size(), 3u);
    if (call.args.size() != 3)
        return {};
    // Must match the text that the batch puts after each checked command; if that wrapper changes,
    // this helper finds no commands.
    const std::string tail = " ) || qk_falhou $? ";
    std::vector<std::string> commands;
    for (auto line : splitString(call.args[2], "\n")) {
        line = trimSpace(line);
        size_t end = line.find(tail);
        // For "( true ) || qk_falhou $? " the tail starts at index 6, so substr(2, 4) gives
        // "true". Lines without both the opening and the tail, such as the script's own checks,
        // are skipped.
        if (line.starts_with("( ") && end != std::string::npos)
            commands.push_back(line.substr(2, end - 2));
    }
    return commands;
}

// Puts the shared lines after the given ones, the order in which the batch must run them.
std::vector<std::string> withSharedLines(std::vector<std::string> lines) {
    for (auto& l : systemCleanupCmds())
        lines.push_back(l);
    return lines;
}

const InstallItem kDebian{"Debian", "quilmar-kovant", "", "quilmar-kovant"};

TEST(IsSystemPath, TextOnly) {
    // Both the directories themselves and paths below them count.
    for (const char* p : {"/opt", "/opt/x", "/usr", "/usr/share/x", "/bin/x", "/sbin", "/usr/local/bin/q"})
        EXPECT_TRUE(isSystemPath(p)) << p;
    // Near misses: a longer name with the same beginning, a relative path, the empty path, a
    // system directory in the middle of a path, and one reached only by resolving "..", which the
    // text test does not do.
    for (const char* p :
         {"/optional/x", "/home/u/Applications/a", "/usrx", "opt/x", "", "/tmp/../opt/x", "/var/opt/x"})
        EXPECT_FALSE(isSystemPath(p)) << p;
}

TEST(SystemCleanup, SharedFilesInOrder) {
    auto cmds = systemCleanupCmds();
    ASSERT_GE(cmds.size(), 11u);
    const std::vector<std::string> fixed(cmds.begin(), cmds.begin() + 12);
    EXPECT_EQ(fixed, (std::vector<std::string>{
                         "rm -f '/usr/share/applications/kovant-signer.desktop'",
                         "rm -f '/usr/share/applications/kovant-signer-uninstall.desktop'",
                         "rm -f '/opt/kovant/tool/kovant-signer/kovant-signer.png'",
                         "rm -f '/opt/kovant/tool/kovant-signer/kovant-signer-uninstall.png'",
                         "rm -f '/opt/kovant/tool/kovant-signer/desinstalador-icon.png'",
                         "rm -f '/usr/share/icons/hicolor/256x256/apps/kovant-signer.png'",
                         "rm -f '/usr/share/icons/hicolor/256x256/apps/kovant-signer-uninstall.png'",
                         "rm -f /opt/kovant/tool/quilmar-kovant",
                         installedTreeRemovalCmd(),
                         guardedTreeRemovalCmd("/opt/kovant/tool/.kovant-signer.anterior"),
                         guardedTreeRemovalCmd("/opt/kovant/tool/instalador"),
                         guardedRemovalOfEachCmd("/opt/kovant/tool", ".kovant-verificado-"),
                     }));
}

// The only installation is the Debian package: one request with its line and the shared lines, and no
// result line when it goes well.
TEST(UninstallItems, OnlyDebianSucceedsSilently) {
    FakeSystem fs;
    fs.installDebian();
    auto lines = uninstallItems({kDebian});
    EXPECT_TRUE(lines.empty()) << joinStrings(lines, "|");
    auto calls = fs.privilegeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(batchCommands(calls[0]),
              withSharedLines({"DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y 'quilmar-kovant'"}));
    EXPECT_NE(fs.homeLog().find("[uninstall] Starting uninstall of 1 items\n"), std::string::npos);
    EXPECT_NE(fs.homeLog().find("[uninstall] Privileged batch concluído — "), std::string::npos);
}

TEST(UninstallItems, PortableFileWhileAPackageRemainsNeedsNoPrivilege) {
    FakeSystem fs;
    // The package is not selected, so it counts as an installation that stays and holds back both
    // the shared files and the user's files.
    fs.installDebian();
    std::string app = fs.addHomeFile("Applications/Some-Tool.AppImage");
    std::string shortcut = fs.addHomeFile("Desktop/kovant-signer.desktop");
    auto lines = uninstallItems({{"AppImage", "Some-Tool.AppImage", app, ""}});
    EXPECT_EQ(lines, (std::vector<std::string>{"Removido : " + app}));
    EXPECT_FALSE(pathExistsNoFollow(app));
    EXPECT_TRUE(fs.privilegeCalls().empty());
    EXPECT_TRUE(pathExists(shortcut)) << "user files stay while an installation remains";
}

// The last installation was a portable file: the batch holds only the shared lines, then the user's
// files go; autostart entries, ~/.kovant and the update preferences stay.
TEST(UninstallItems, LastPortableFileTakesTheSharedAndUserFiles) {
    FakeSystem fs;
    std::string app = fs.addHomeFile("Applications/Quilmar-Kovant-4.0.AppImage");
    std::vector<std::string> user = userFiles(fs.home());
    // Strips the home directory and its slash, since addHomeFile takes a relative path and joins
    // it to the home again.
    for (const auto& f : user)
        (void)fs.addHomeFile(f.substr(fs.home().size() + 1));
    std::string autostart = fs.addHomeFile(".config/autostart/kovant-signer.desktop");
    std::string prefs = fs.addHomeFile(".kovant/update_config.json", "{}");

    auto lines = uninstallItems({{"AppImage", "Quilmar-Kovant-4.0.AppImage", app, ""}});
    std::vector<std::string> expected = {"Removido : " + app};
    // The two prefixes differ: a selected item is reported with a space before the colon, a user
    // file without one.
    for (const auto& f : user)
        expected.push_back("Removido: " + f);
    EXPECT_EQ(lines, expected);
    auto calls = fs.privilegeCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The portable file was deleted directly, so the request must contain the shared lines alone.
    EXPECT_EQ(batchCommands(calls[0]), withSharedLines({}));
    for (const auto& f : user)
        EXPECT_FALSE(pathExistsNoFollow(f)) << f;
    EXPECT_TRUE(pathExists(autostart));
    EXPECT_TRUE(pathExists(prefs));
    EXPECT_EQ(user[3], fs.home() + "/Área de Trabalho/kovant-signer.desktop");
}

// A user file that cannot go is named with its cause, never reported as removed.
TEST(UninstallItems, AUserFileThatStaysIsAFailureNotRemoved) {
    FakeSystem fs;
    std::string app = fs.addHomeFile("Applications/Quilmar-Kovant-4.0.AppImage");
    const std::string menu = userFiles(fs.home())[0];
    // Turns the path of the menu entry into a directory with a file inside. Removing it then fails
    // for any user, including root, which a permission change would not ensure.
    const std::string stuck = fs.addHomeFile(".local/share/applications/kovant-signer.desktop/inside");
    auto lines = uninstallItems({{"AppImage", "Quilmar-Kovant-4.0.AppImage", app, ""}});
    EXPECT_EQ(lines, (std::vector<std::string>{"Removido : " + app, "Falha ao remover: remove " + menu +
                                                                        ": Directory not empty"}));
    EXPECT_TRUE(pathExists(stuck));
}

TEST(UninstallItems, NoUserFileNoUserLine) {
    FakeSystem fs;
    std::string app = fs.addHomeFile(".local/bin/kovant-signer");
    auto lines = uninstallItems({{"Isolado", "kovant-signer", app, ""}});
    // None of the user files were created here, and a missing one must give neither a success line
    // nor a failure.
    EXPECT_EQ(lines, (std::vector<std::string>{"Removido : " + app}));
}

TEST(UninstallItems, ItemListedTwice) {
    FakeSystem fs;
    fs.installDebian();
    std::string app = fs.addHomeFile("Applications/x.AppImage");
    InstallItem item{"AppImage", "x.AppImage", app, ""};
    InstallItem sys{"Isolado", "quilmar-kovant", "/usr/local/bin/quilmar-kovant", ""};
    // The portable file is deleted once per mention, so the second attempt fails and is reported.
    // The system file goes through the batch, where equal operations are merged. The Debian
    // package remains, so no shared lines follow.
    auto lines = uninstallItems({item, item, sys, sys});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Removido : " + app);
    // The two spaces after "remover" are part of the message and are compared exactly.
    EXPECT_EQ(lines[1], "Falha ao remover  " + app + ": remove " + app + ": No such file or directory");
    auto calls = fs.privilegeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(batchCommands(calls[0]), (std::vector<std::string>{"rm -f '/usr/local/bin/quilmar-kovant'"}))
        << "an item selected twice is removed once";
}

TEST(UninstallItems, LinesForItemsThatCannotBeRemoved) {
    FakeSystem fs;
    fs.installDebian(); // keeps the shared files out of the batch
    // Four items but three lines: the file item without a path is passed over silently. None of
    // them leads to an operation, so no privilege is requested.
    auto lines = uninstallItems({{"RPM", "x", "", ""},
                                 {"Debian", "y", "", ""},
                                 {"Flatpak", "z", "/opt/z", ""},
                                 {"Isolado", "no path", "", ""}});
    EXPECT_EQ(lines,
              (std::vector<std::string>{"Nome do pacote RPM desconhecido",
                                        "Nome do pacote Debian desconhecido", "Tipo desconhecido: Flatpak"}));
    EXPECT_TRUE(fs.privilegeCalls().empty());
    EXPECT_EQ(fs.homeLog().find("desconhecido"), std::string::npos) << "those lines are not logged";
}

TEST(UninstallItems, RpmLineTriesEachPackageManager) {
    FakeSystem fs;
    fs.installRpm({"quilmar-kovant-4.0-1.x86_64"});
    auto lines = uninstallItems({{"RPM", "quilmar-kovant-4.0-1.x86_64", "", "quilmar-kovant-4.0-1.x86_64"}});
    EXPECT_TRUE(lines.empty());
    auto calls = fs.privilegeCalls();
    ASSERT_EQ(calls.size(), 1u);
    // Each manager is tried only if the one before it is missing or fails. The first two discard
    // their error output, so only what rpm prints to standard error can be seen. Only the first
    // command is compared here.
    EXPECT_EQ(batchCommands(calls[0])[0],
              "dnf remove -y 'quilmar-kovant-4.0-1.x86_64' 2>/dev/null || yum remove -y "
              "'quilmar-kovant-4.0-1.x86_64' 2>/dev/null || rpm -e "
              "'quilmar-kovant-4.0-1.x86_64'");
}

TEST(UninstallItems, FailedBatchIsReportedWithItsOutput) {
    FakeSystem fs;
    fs.installDebian();
    // The output holds none of the batch's own failure lines, so the message falls back to the
    // exit status. The surrounding blank space is trimmed, and the percent sign must come through
    // unchanged.
    fs.setPrivilegeAnswer(126, "\n  Not authorized 100%\n\n");
    auto lines = uninstallItems({kDebian});
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Erro nas operações privilegiadas: exit status 126 — Not authorized 100%"}));
    EXPECT_NE(fs.homeLog().find("Erro nas operações privilegiadas: exit status 126 — Not authorized 100%\n"),
              std::string::npos);
}

// The batch reports what failed; the shared files were in it but waited for the package, and the
// user's files stay.
TEST(UninstallItems, FailedPackageRemovalNamesWhatFailedAndKeepsTheUserFiles) {
    FakeSystem fs;
    fs.installDebian();
    fs.failPackageRemovals();
    // The script is not run, so the failure line it would print has to be supplied here.
    // failPackageRemovals alone only keeps the package record in place.
    fs.setPrivilegeAnswer(1, "E: Sub-process /usr/bin/dpkg returned an error code (1)\ncontinua instalado: "
                             "pacote quilmar-kovant\n");
    std::string shortcut = fs.addHomeFile("Desktop/kovant-signer.desktop");
    auto lines = uninstallItems({kDebian});
    // A failure line found in the output takes the place of the exit status at the front. The
    // whole trimmed output follows the dash, which is why "continua instalado" appears twice.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Erro nas operações privilegiadas: continua instalado: pacote quilmar-kovant — E: "
                         "Sub-process /usr/bin/dpkg returned an error code (1)\ncontinua instalado: pacote "
                         "quilmar-kovant"}));
    auto calls = fs.privilegeCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(batchCommands(calls[0]),
              withSharedLines({"DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y 'quilmar-kovant'"}));
    EXPECT_TRUE(pathExists(shortcut));
}

// A path with "%" and quotes is logged and reported unchanged.
TEST(UninstallItems, FinishedTextsAreNotFormattedAgain) {
    FakeSystem fs;
    fs.installDebian();
    // The name holds printf conversions, a space and an apostrophe; passing the finished text
    // through a format call again would alter it.
    std::string app = fs.addHomeFile("Applications/100%s %d it's.AppImage");
    auto lines = uninstallItems({{"AppImage", "100%s %d it's.AppImage", app, ""}});
    EXPECT_EQ(lines, (std::vector<std::string>{"Removido : " + app}));
    EXPECT_NE(fs.homeLog().find("[uninstall] Removido : " + app + "\n"), std::string::npos) << fs.homeLog();
}

TEST(Remaining, SameInstallationIgnoresTheName) {
    InstallItem a{"Isolado", "quilmar-kovant", "/usr/bin/quilmar-kovant", ""};
    InstallItem renamed{"Isolado", "other name", "/usr/bin/quilmar-kovant", ""};
    InstallItem otherType{"", "quilmar-kovant", "/usr/bin/quilmar-kovant", ""};
    // The first item is dropped because it differs from the selected one only in its name. The
    // last has the same path but another type, so it stays; the order of the rest is kept.
    auto left = remaining({a, kDebian, otherType}, {renamed});
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].Type, "Debian");
    EXPECT_EQ(left[1].Type, "");
}

} // namespace
