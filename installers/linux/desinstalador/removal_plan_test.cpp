/*
 * Tests the removal plan in two halves. The planning tests pass items through planItems and
 * planBatch and compare steps, commands and counts as plain data, so nothing is deleted. The
 * BatchScript tests turn a BatchPlan into shell lines with batchLines, run them in bash against
 * files in a scratch directory, and hand the captured output to reportedFailures, so the code that
 * writes the failure lines and the code that reads them are checked against each other.
 */
#include "removal_plan.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/testing/scratch_dir.h"
#include "comum/text.h"

#include <gtest/gtest.h>

namespace {

// The fourth field is what the package commands act on, while the second only names the item: the
// RPM case below is named "q" yet removes 'quilmar-kovant-4.1-1.x86_64'.
const InstallItem kDebian{"Debian", "quilmar-kovant", "", "quilmar-kovant"};
// Lies under /opt, so it needs privilege. Its path is also what the batch tests pass as the
// launcher link, which is how planBatch can recognise it.
const InstallItem kLink{"Instalador", "Quilmar Kovant (SFX)", "/opt/kovant/tool/quilmar-kovant", ""};
const InstallItem kPortable{"AppImage", "Q.AppImage", "/home/ana/Applications/Q.AppImage", ""};

TEST(PlanItems, OneStepPerItem) {
    struct Case {
        InstallItem item;
        ItemStep step;
        std::string text; // the report, the path or the command
        std::string stillThere;
    };
    // The cases fix several rules. An apostrophe in a path closes the quotes, is escaped and
    // reopens them: it's. becomes 'it'\''s.'. The file test adds -L because -e follows links and
    // would miss a dangling one. The RPM test uses grep -xF so that the dots in a version match
    // literally and the whole line must be equal. An unknown type is only reported even when it
    // has a path, and a file item without a path yields no step.
    const Case cases[] = {
        {kDebian, ItemStep::Privileged,
         "DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y 'quilmar-kovant'",
         "[ -n \"$(dpkg-query -W -f='${Package}\\n' 'quilmar-kovant' 2>/dev/null)\" ]"},
        {{"RPM", "q", "", "quilmar-kovant-4.1-1.x86_64"},
         ItemStep::Privileged,
         "dnf remove -y 'quilmar-kovant-4.1-1.x86_64' 2>/dev/null || yum remove -y "
         "'quilmar-kovant-4.1-1.x86_64' "
         "2>/dev/null || rpm -e 'quilmar-kovant-4.1-1.x86_64'",
         "rpm -qa 2>/dev/null | grep -qxF 'quilmar-kovant-4.1-1.x86_64'"},
        {kLink, ItemStep::Privileged, "rm -f '/opt/kovant/tool/quilmar-kovant'",
         "[ -e '/opt/kovant/tool/quilmar-kovant' ] || [ -L '/opt/kovant/tool/quilmar-kovant' ]"},
        {{"", "it's.", "/usr/bin/it's.", ""},
         ItemStep::Privileged,
         "rm -f '/usr/bin/it'\\''s.'",
         "[ -e '/usr/bin/it'\\''s.' ] || [ -L '/usr/bin/it'\\''s.' ]"},
        {kPortable, ItemStep::DeleteDirectly, kPortable.Path, ""},
        {{"Isolado", "sem caminho", "", ""}, ItemStep::Nothing, "", ""},
        {{"RPM", "x", "", ""}, ItemStep::Report, "Nome do pacote RPM desconhecido", ""},
        {{"Debian", "y", "", ""}, ItemStep::Report, "Nome do pacote Debian desconhecido", ""},
        {{"Flatpak", "z", "/opt/z", ""}, ItemStep::Report, "Tipo desconhecido: Flatpak", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.Type + " " + c.item.Name);
        auto plans = planItems({c.item});
        ASSERT_EQ(plans.size(), 1u);
        const ItemPlan& p = plans[0];
        EXPECT_EQ(p.step, c.step);
        // Picks the field that belongs to the step. Nothing falls through to op.command, which
        // must then be empty like the case's text.
        EXPECT_EQ(p.step == ItemStep::Report           ? p.report
                  : p.step == ItemStep::DeleteDirectly ? p.path
                                                       : p.op.command,
                  c.text);
        // Checked for every step, so an item outside the batch must carry no shell test.
        EXPECT_EQ(p.op.stillThere, c.stillThere);
    }
}

TEST(PlanBatch, SharedFilesOnlyWhenNothingElseStays) {
    const std::vector<std::string> shared = {"rm -rf /opt/kovant/tool/kovant-signer"};
    struct Case {
        const char* name;
        std::vector<InstallItem> selected;
        std::vector<InstallItem> others;
        std::vector<std::string> leftBehind;
        size_t removals;
        bool withShared;
    };
    // With the link and the package both selected, one removal is expected and not two, because
    // the link moves to the shared lines. When something stays, the link counts as an ordinary
    // removal: the duplicate case has two packages and two links, which collapse to 2 operations.
    // A selected item that can only be reported keeps the shared files just as an unselected
    // installation does.
    const Case cases[] = {
        {"every installation selected", {kLink, kDebian}, {}, {}, 1, true},
        {"another installation stays", {kLink}, {kDebian}, {}, 1, false},
        {"a portable file could not be deleted", {kPortable}, {}, {kPortable.Path}, 0, false},
        {"only a portable file, deleted", {kPortable}, {}, {}, 0, true},
        {"an item that cannot be removed", {kLink, {"Debian", "y", "", ""}}, {}, {}, 1, false},
        {"the same item twice",
         {kDebian, kDebian, kLink, kLink},
         {{"Isolado", "q", "/usr/bin/q", ""}},
         {},
         2,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchPlan plan = planBatch(planItems(c.selected), c.others, c.leftBehind, shared, kLink.Path);
        EXPECT_EQ(plan.removals.size(), c.removals);
        EXPECT_EQ(plan.sharedCleanup.empty(), !c.withShared);
    }
    // A portable file is deleted outside the batch, and the remaining package holds back the
    // shared files, so both lists are empty.
    EXPECT_TRUE(planBatch(planItems({kPortable}), {kDebian}, {}, shared, kLink.Path).empty());
}

// While the removal of a package may still fail, the installation keeps its launcher link: the link
// goes first among the shared files, once.
TEST(PlanBatch, TheSelectedLauncherLinkGoesWithTheSharedFiles) {
    const std::vector<std::string> shared = {"rm -rf /opt/kovant/tool/kovant-signer"};
    // The link is listed on both sides of the package, so neither its position nor the repetition
    // may affect the result.
    BatchPlan all = planBatch(planItems({kLink, kDebian, kLink}), {}, {}, shared, kLink.Path);
    ASSERT_EQ(all.removals.size(), 1u);
    EXPECT_EQ(all.removals[0].command,
              "DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y 'quilmar-kovant'");
    EXPECT_EQ(all.sharedCleanup, (std::vector<std::string>{"rm -f '/opt/kovant/tool/quilmar-kovant'",
                                                           "rm -rf /opt/kovant/tool/kovant-signer"}));

    // With a package staying there is no shared cleanup to carry the link, so it must come back as
    // a removal or it would be dropped from the plan.
    BatchPlan linkOnly = planBatch(planItems({kLink}), {kDebian}, {}, shared, kLink.Path);
    ASSERT_EQ(linkOnly.removals.size(), 1u);
    EXPECT_EQ(linkOnly.removals[0].command, "rm -f '/opt/kovant/tool/quilmar-kovant'");
    EXPECT_TRUE(linkOnly.sharedCleanup.empty());
}

// The batch's lines run by bash in a scratch directory: "items" are files there (each case its own),
// the shared files one more file.
class BatchScript : public ::testing::Test {
  protected:
    // Creates the item's file as a side effect and returns the operation for it. Without a command
    // the operation deletes that file; a custom command leaves it in place, so the stillThere test
    // succeeds and the batch has something to report.
    PrivilegedOp removalOf(const std::string& name, const std::string& command = "") {
        std::string path = dir + "/" + name;
        (void)writeFile(path, "x", 0644);
        return {.command = command.empty() ? "rm -f '" + path + "'" : command,
                .stillThere = "[ -e '" + path + "' ]",
                .name = name};
    }
    // Writes the shared file anew before each run, since a case that succeeds deletes it and the
    // next one would otherwise start without it.
    ProcessResult run(const BatchPlan& plan) {
        (void)writeFile(shared, "x", 0644);
        ProcessSpec shell;
        shell.argv = {"/bin/bash", "-c", joinStrings(batchLines(plan), "\n")};
        shell.in = Stream::Null;
        shell.out = Stream::Capture;
        shell.err = Stream::Capture;
        // The failure lines go to standard error; merging puts them into r.out, where the tests
        // look for them.
        shell.mergeOutput = true;
        return runProcess(shell);
    }

    // Must stay declared before dir and shared: members are initialised in declaration order, and
    // both paths are built from this one.
    ScratchDir scratch_{"batch-script-"};
    const std::string dir = scratch_.path();
    const std::string shared = dir + "/shared";
};

TEST_F(BatchScript, EveryStepIsCheckedAndTheSharedFilesWaitForAllOfThem) {
    struct Case {
        const char* name;
        std::vector<PrivilegedOp> removals;
        int status;
        bool sharedGone;
        std::vector<std::string> failures;
    };
    // In the second case c both fails with status 100 and leaves its file, which gives two failure
    // lines, while d gives none: the batch goes on after a failure. In the third case the command
    // exits with 0, so only the stillThere test can reveal that the item stayed.
    const Case cases[] = {
        {"all removed", {removalOf("a"), removalOf("b")}, 0, true, {}},
        {"the first of two fails",
         {removalOf("c", "echo nao >&2; exit 100"), removalOf("d")},
         1,
         false,
         {"falhou (código 100): echo nao >&2; exit 100", "continua instalado: c"}},
        {"a command that succeeds but leaves the item",
         {removalOf("e", "true")},
         1,
         false,
         {"continua instalado: e"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BatchPlan plan{c.removals, {"rm -f '" + shared + "'"}};
        ProcessResult r = run(plan);
        EXPECT_EQ(r.exitCode, c.status) << r.out;
        EXPECT_EQ(!pathExists(shared), c.sharedGone) << r.out;
        EXPECT_EQ(reportedFailures(r.out), c.failures) << r.out;
        // The notice that the shared files were kept must appear exactly when they were, so a run
        // never claims the opposite of what it did.
        EXPECT_EQ(r.out.find("arquivos compartilhados mantidos") != std::string::npos, !c.sharedGone)
            << r.out;
    }
}

TEST_F(BatchScript, AFailingSharedStepIsReportedAndTheRestStillRuns) {
    // Without removals there is nothing to wait for, and the shared lines run at once. The first
    // one fails with status 1, yet the second must still delete the file.
    BatchPlan plan{{}, {"false", "rm -f '" + shared + "'"}};
    ProcessResult r = run(plan);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(pathExists(shared));
    EXPECT_EQ(reportedFailures(r.out), std::vector<std::string>{"falhou (código 1): false"});
}

// A line counts only when the prefix stands at its very start: the indented "falhou (código 1): y"
// is skipped, as is the package manager's "Removing x". The carriage return before the newline is
// cut from the text returned.
TEST(ReportedFailures, OnlyTheBatchsOwnLines) {
    EXPECT_EQ(
        reportedFailures("Removing x\r\nfalhou (código 100): apt-get\r\n  falhou (código 1): y\ncontinua "
                         "instalado: pacote q\n"),
        (std::vector<std::string>{"falhou (código 100): apt-get", "continua instalado: pacote q"}));
}

} // namespace
