#include "installer_plan.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/testing/scratch_dir.h"
#include "comum/text.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// The set stands in for the disk: a path exists if it is listed. The lambda may hold it by
// reference because the plan keeps only strings and flags, not the lookup.
InstallerPlan plan(const InstallerRequest& request, const std::set<std::string>& files, bool pkexec = true) {
    return planInstallerRun(request, {[&files](const std::string& p) { return files.count(p) > 0; }, pkexec});
}

TEST(PlanInstallerRun, CommandLines) {
    const std::string bin = "/home/ana/Quilmar-Kovant-4.6.0-Linux-x86_64.bin";
    struct Case {
        const char* name;
        InstallerRequest request; // installer, source, icon directory, consent
        std::set<std::string> files;
        std::string command;
    };
    // The rows follow the plan's choices: an icon option appears only when its file exists, the
    // uninstaller icon falls back to the media folder, and a quote inside a path closes the
    // quoting, adds an escaped quote and opens it again. With a verifier, the whole installer
    // command becomes the verifier's arguments.
    const Case cases[] = {
        {"installer only", {bin, bin, "", true}, {bin}, "'" + bin + "' --source '" + bin + "' --install"},
        {"icons directory without icons",
         {bin, bin, "/app", true},
         {bin},
         "'" + bin + "' --source '" + bin + "' --install"},
        {"both icons",
         {bin, "/src", "/app", true},
         {bin, "/app/kovant-signer.png", "/app/desinstalador-icon.png"},
         "'" + bin +
             "' --source '/src' --install --icon-source '/app/kovant-signer.png' --uninstaller-icon-source "
             "'/app/desinstalador-icon.png'"},
        {"uninstaller icon under desinstalador/media",
         {bin, "/src", "/app", true},
         {bin, "/app/desinstalador/media/desinstalador-icon.png"},
         "'" + bin +
             "' --source '/src' --install --uninstaller-icon-source "
             "'/app/desinstalador/media/desinstalador-icon.png'"},
        {"single quotes",
         {"/it's.bin", "/it's.bin", "", true},
         {"/it's.bin"},
         "'/it'\\''s.bin' --source '/it'\\''s.bin' --install"},
        {"no consent",
         {bin, "/src", "", false},
         {bin},
         "'" + bin + "' --source '/src' --install --sem-telemetria"},
        {"path without .bin",
         {"/d/inst.bin", "/src", "", true},
         {"/d/inst"},
         "'/d/inst' --source '/src' --install"},
        {"an update: root runs the installed assistant, which runs its own checked copy",
         {bin, bin, "", false, "/opt/kovant/tool/kovant-signer/relvane"},
         {bin, "/opt/kovant/tool/kovant-signer/relvane"},
         "'/opt/kovant/tool/kovant-signer/relvane' --executar-verificado '" + bin + "' --source '" + bin +
             "' --install --sem-telemetria"},
    };
    for (const auto& c : cases) {
        InstallerPlan p = plan(c.request, c.files);
        EXPECT_EQ(p.missingMessage, "") << c.name;
        EXPECT_EQ(installerCommand(p), c.command) << c.name;
    }
}

TEST(PlanInstallerRun, MissingInstallerAndFallbackWarning) {
    InstallerPlan missing = plan({"/d/inst.bin", "/s", "", true}, {});
    EXPECT_EQ(missing.missingMessage, "installer não encontrado em /d/inst.bin");
    // The fallback works one way: ".bin" is taken off a missing path, but not added to one. So
    // "/d/inst" is reported missing although "/d/inst.bin" exists.
    EXPECT_EQ(plan({"/d/inst", "/s", "", true}, {"/d/inst.bin"}).missingMessage,
              "installer não encontrado em /d/inst");

    // The installer file is present here, so the message can only come from the check of the
    // verifier.
    EXPECT_EQ(plan({"/d/inst.bin", "/s", "", true, "/opt/relvane"}, {"/d/inst.bin"}).missingMessage,
              "assistente instalado não encontrado em /opt/relvane: a atualização só é instalada por uma "
              "instalação existente");

    // The longer path is missing and the shorter one exists, so the plan warns and goes on instead
    // of failing.
    InstallerPlan shorter = plan({"/d/inst.bin", "/s", "", true}, {"/d/inst"});
    EXPECT_EQ(shorter.fallbackWarning, "aviso: installer não encontrado com .bin, usando /d/inst");
    EXPECT_EQ(plan({"/d/inst.bin", "/s", "", true}, {"/d/inst.bin"}).fallbackWarning, "");
}

TEST(PlanInstallerRun, PrivilegeTool) {
    EXPECT_EQ(plan({"/i", "/s", "", true}, {"/i"}, true).privilegeTool, "pkexec");
    EXPECT_EQ(plan({"/i", "/s", "", true}, {"/i"}, false).privilegeTool, "sudo");
}

TEST(InstallerScript, WithoutEarlierPackagesItIsTheCommandAlone) {
    EXPECT_EQ(installerScript("'/i' --source '/s' --install", {}), "'/i' --source '/s' --install");
}

TEST(InstallerScript, RemovalChainWithoutSwallowedFailures) {
    std::string script =
        installerScript("INSTALL", {{"deb", "kovant-signer", "4.0.0-1"}, {"rpm", "quilmar-kovant", "3.8.0"}});
    // Each package has its own parentheses, joined by "&&", so the rpm alternatives stay within
    // their group and a failed first removal keeps the second from starting.
    EXPECT_NE(
        script.find("\n  (echo 'Removendo versao anterior: kovant-signer (deb 4.0.0-1)...' && apt-get "
                    "remove -y 'kovant-signer') && (echo 'Removendo versao anterior: quilmar-kovant (rpm "
                    "3.8.0)...' && (command -v dnf >/dev/null 2>&1 && dnf remove -y 'quilmar-kovant') || "
                    "(command -v yum >/dev/null 2>&1 && yum remove -y 'quilmar-kovant') || rpm -e "
                    "'quilmar-kovant')\n"),
        std::string::npos)
        << script;
    // The status must be taken on the very next line, since another command in between would
    // overwrite "$?".
    EXPECT_NE(script.find("\nINSTALL\nSTATUS=$?\n"), std::string::npos);
    EXPECT_TRUE(script.ends_with("exit \"$STATUS\"\n"));
}

// The migration script run for real by bash, in a scratch home: the installer is a command that notes
// that it ran and answers a status, "apt-get" a stand-in that does the same and, like a package that
// cleans up after itself, deletes the user's configuration, and "sync" the real one unless one of its
// arguments holds SYNC_FAILS_ON (a disk that fails there, or the power gone before the sync).
class MigrationScript : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& d : {home, bin})
            (void)makeDirs(d, 0755);
        (void)writeFile(bin + "/apt-get",
                        "#!/bin/sh\necho \"$*\" >> \"$MARKS/apt-get\"\nrm -rf \"$HOME/.kovant\"\n"
                        "exit \"${APT_STATUS:-0}\"\n",
                        0755);
        (void)writeFile(
            bin + "/sync",
            "#!/bin/sh\nfor a in \"$@\"; do\n  case \"$a\" in *\"$SYNC_FAILS_ON\"*) exit 1;; esac\n"
            "done\nexec /bin/sync \"$@\"\n",
            0755);
    }

    struct Outcome {
        int status;
        std::string output;
    };
    // The default pattern is a line break, which no path here contains, so the real sync is used.
    // An empty pattern would match every argument and make each sync fail.
    Outcome run(int installerStatus, int aptStatus, const std::string& syncFailsOn = "\n") {
        // The subshell yields the wanted status without ending the script. A bare exit would stop
        // it before the status is taken and the configuration restored.
        std::string installer =
            "echo instalador >> \"$MARKS/installer\"; (exit " + std::to_string(installerStatus) + ")";
        std::string script = installerScript(installer, {{"deb", "kovant-signer", "4.0.0-1"}});
        ProcessSpec shell;
        shell.argv = {"/bin/bash", "-c", script};
        // The scratch bin directory leads the PATH so that its commands win over the system's.
        // Neither SUDO_USER nor PKEXEC_UID is passed; with both unset the script takes HOME as the
        // user's home and runs the user's steps directly, without setpriv.
        shell.env = std::vector<std::string>{"HOME=" + home, "MARKS=" + dir, "PATH=" + bin + ":/usr/bin:/bin",
                                             "APT_STATUS=" + std::to_string(aptStatus),
                                             "SYNC_FAILS_ON=" + syncFailsOn};
        shell.in = Stream::Null;
        shell.out = Stream::Capture;
        shell.err = Stream::Capture;
        // The script reports failures on stderr and progress on stdout; merged, both can be
        // searched in one string.
        shell.mergeOutput = true;
        ProcessResult r = runProcess(shell);
        return {r.exitCode, r.out};
    }
    void saveConfig(const std::string& content) {
        (void)makeDirs(home + "/.kovant", 0755);
        (void)writeFile(home + "/.kovant/update_config.json", content, 0644);
    }
    std::string marks(const std::string& name) {
        auto r = readFile(dir + "/" + name);
        return r.ok() ? r.value : "";
    }
    // The marker text keeps a missing file distinct from an empty one. The parameter lets a test
    // read a saved copy instead of the live directory.
    std::string config(const std::string& kovant = ".kovant") {
        auto r = readFile(home + "/" + kovant + "/update_config.json");
        return r.ok() ? r.value : "<ausente>";
    }
    // The saved copies in the home.
    std::vector<std::string> copies() {
        std::vector<std::string> out;
        for (const auto& name : listDirectory(home).value)
            if (name.starts_with(".kovant-copia."))
                out.push_back(name);
        return out;
    }

    // Declaration order matters: the paths below are built from the scratch directory, and members
    // are initialised from top to bottom.
    ScratchDir scratch_{"migration-script-"};
    const std::string dir = scratch_.path();
    const std::string home = dir + "/home";
    const std::string bin = dir + "/bin";
};

TEST_F(MigrationScript, StopsAtTheFirstFailureAndAlwaysRestoresTheConfiguration) {
    struct Case {
        const char* name;
        int installerStatus, aptStatus;
        int expectedStatus;
        bool removalRuns;
        const char* message;
    };
    // A failed installer (3) keeps the old package and its status is the script's. A failed
    // removal (100) comes after a successful installation, so the removal has run and 100 becomes
    // the final status.
    const Case cases[] = {
        {"all goes well", 0, 0, 0, true, "Configuracao restaurada em "},
        {"installer fails", 3, 0, 3, false, "O instalador falhou (código 3): versões anteriores mantidas"},
        {"removal fails", 0, 100, 100, true, "Falha ao remover a versão anterior (código 100)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)removeTree(dir + "/installer");
        (void)removeTree(dir + "/apt-get");
        saveConfig("{\"always_update\":true}");

        Outcome o = run(c.installerStatus, c.aptStatus);
        EXPECT_EQ(o.status, c.expectedStatus) << o.output;
        EXPECT_EQ(marks("installer"), "instalador\n");
        EXPECT_EQ(marks("apt-get"), c.removalRuns ? "remove -y kovant-signer\n" : "");
        EXPECT_NE(o.output.find(c.message), std::string::npos) << o.output;
        EXPECT_EQ(config(), "{\"always_update\":true}");
        EXPECT_EQ(copies(), std::vector<std::string>{}) << "the saved copy is deleted once it is back";
    }
}

TEST_F(MigrationScript, NothingRunsWhenTheConfigurationCannotBeSavedToTheDisk) {
    saveConfig("{}");
    // The pattern matches paths inside the saved copy, so the first sync after copying fails. The
    // script then deletes the unfinished copy and exits with 1 before it reaches the installer.
    Outcome o = run(0, 0, "/.kovant-copia.");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.output.find("Falha ao preservar a configuração de " + home +
                            "/.kovant: nada foi instalado nem removido"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(marks("installer"), "");
    EXPECT_EQ(marks("apt-get"), "");
    EXPECT_EQ(config(), "{}");
    EXPECT_EQ(copies(), std::vector<std::string>{});
}

// The old package is gone and took the configuration with it: until the restored files are on the
// disk, the saved copy is the only one, so it stays and the user is told where.
TEST_F(MigrationScript, AnUnsyncedRestoreKeepsTheCopyAndNamesIt) {
    saveConfig("{\"always_update\":false}");
    // The closing slash matters: "/.kovant/" matches the restored directory but not
    // "/.kovant-copia.", so the save succeeds and only the sync after the restore fails. Installer
    // and removal both answered 0, and the failed restore turns that into 1.
    Outcome o = run(0, 0, "/.kovant/");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_EQ(marks("apt-get"), "remove -y kovant-signer\n");
    auto kept = copies();
    ASSERT_EQ(kept.size(), 1u) << o.output;
    EXPECT_NE(o.output.find("Falha ao restaurar a configuração em " + home + "/.kovant; cópia mantida em " +
                            home + "/" + kept[0] + "\n"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(config(kept[0]), "{\"always_update\":false}");

    // The next migration names the copy that was kept, and leaves it to the user.
    o = run(0, 0);
    // The earlier restore did put the files back, only unsynced, so this run saves and restores
    // them again, now with working syncs.
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_NE(o.output.find("Cópia da configuração de uma migração anterior mantida em " + home + "/" +
                            kept[0] + "\n"),
              std::string::npos)
        << o.output;
    // An unchanged list shows both halves: this run deleted its own copy and left the older one
    // alone.
    EXPECT_EQ(copies(), kept);
}

TEST_F(MigrationScript, WithoutAConfigurationTheInstallerStatusIsTheScripts) {
    // With no configuration directory there is nothing to save, so the copy's path stays empty and
    // the restore step is skipped. The status 5 passes through, and the directory must not have
    // been created along the way.
    Outcome o = run(5, 0);
    EXPECT_EQ(o.status, 5) << o.output;
    EXPECT_EQ(marks("apt-get"), "");
    EXPECT_EQ(config(), "<ausente>");
}

} // namespace
