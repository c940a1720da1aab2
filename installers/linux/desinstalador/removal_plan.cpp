/*
 * Turns the selected items into plans, the plans into one batch, and the batch into shell lines;
 * it runs nothing itself. Each item is reported, deleted directly or given a privileged command
 * with a check that finds it again. The shared files join the batch only when nothing else would
 * stay installed, and at run time only if no earlier step failed. The script prints marked failure
 * lines, which are picked out of its output afterwards.
 */
#include "removal_plan.h"

#include "comum/shell_quote.h"
#include "comum/text.h"
#include "guarded_removal.h"
#include "removal.h"
#include "system_path.h"

namespace {

// The script prints these marks and reportedFailures looks for them, so both sides must use the
// same text. They are placed inside double quotes in the shell, where a quote, dollar sign or
// backtick would change the line.
const std::string kFailedMark = "falhou (código ";
const std::string kStillThereMark = "continua instalado: ";

PrivilegedOp packageOp(std::string command, std::string stillThere, const std::string& package) {
    return {.command = std::move(command), .stillThere = std::move(stillThere), .name = "pacote " + package};
}

ItemPlan planItem(const InstallItem& item) {
    if (item.Type == "RPM") {
        if (item.Package.empty())
            return {.step = ItemStep::Report, .report = "Nome do pacote RPM desconhecido"};
        // The first package manager that succeeds ends the line.
        const std::string q = shellQuote(item.Package);
        // With "||" yum runs only if dnf fails, and rpm only if yum fails, so the line's status is
        // that of the last one tried. Only rpm's error text is kept. The check matches the whole
        // line literally: a longer name that contains this one does not count.
        return {.step = ItemStep::Privileged,
                .op = packageOp("dnf remove -y " + q + " 2>/dev/null ||" + " yum remove -y " + q +
                                    " 2>/dev/null ||" + " rpm -e " + q,
                                "rpm -qa 2>/dev/null | grep -qxF " + q, item.Package)};
    }
    if (item.Type == "Debian") {
        if (item.Package.empty())
            return {.step = ItemStep::Report, .report = "Nome do pacote Debian desconhecido"};
        const std::string q = shellQuote(item.Package);
        // Found again as detection finds it: any line that the package database prints for it.
        return {.step = ItemStep::Privileged,
                .op = packageOp("DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y " + q,
                                "[ -n \"$(dpkg-query -W -f='${Package}\\n' " + q + " 2>/dev/null)\" ]",
                                item.Package)};
    }
    if (!removedByPath(item.Type))
        return {.step = ItemStep::Report, .report = "Tipo desconhecido: " + item.Type};
    if (item.Path.empty())
        return {};
    if (!isSystemPath(item.Path))
        return {.step = ItemStep::DeleteDirectly, .path = item.Path};
    // For the installer's item this is only the launcher link; the tree is shared.
    const std::string q = shellQuote(item.Path);
    // "-e" follows links and is false for a dangling one, so "-L" is needed to notice a link whose
    // target is gone.
    return {.step = ItemStep::Privileged,
            .path = item.Path,
            .op = {.command = "rm -f " + q,
                   .stillThere = "[ -e " + q + " ] || [ -L " + q + " ]",
                   .name = item.Path}};
}

} // namespace

std::vector<ItemPlan> planItems(const std::vector<InstallItem>& selected) {
    std::vector<ItemPlan> plans;
    for (const auto& item : selected)
        plans.push_back(planItem(item));
    return plans;
}

BatchPlan planBatch(const std::vector<ItemPlan>& items, const std::vector<InstallItem>& others,
                    const std::vector<std::string>& leftBehind, const std::vector<std::string>& sharedCleanup,
                    const std::string& launcherLink) {
    bool everyItemRemovable = true;
    for (const auto& item : items)
        everyItemRemovable = everyItemRemovable && item.step != ItemStep::Report;
    // Any other installation, any file that could not be deleted or any item that can only be
    // reported keeps the shared files.
    const bool sharedGo = others.empty() && leftBehind.empty() && everyItemRemovable;

    BatchPlan plan;
    std::vector<std::string> linkLines;
    for (const auto& item : items) {
        if (item.step != ItemStep::Privileged)
            continue;
        // The launcher link moves from the removals to the shared part, so it goes only after the
        // other removals have succeeded. One line is enough, however often it was selected.
        if (sharedGo && item.path == launcherLink) {
            if (linkLines.empty())
                linkLines.push_back(item.op.command);
            continue;
        }
        // An item selected twice is removed once: a second package removal would fail for nothing.
        bool seen = false;
        for (const auto& op : plan.removals)
            seen = seen || op.command == item.op.command;
        if (!seen)
            plan.removals.push_back(item.op);
    }
    if (sharedGo) {
        plan.sharedCleanup = linkLines;
        plan.sharedCleanup.insert(plan.sharedCleanup.end(), sharedCleanup.begin(), sharedCleanup.end());
    }
    return plan;
}

std::vector<std::string> batchLines(const BatchPlan& plan) {
    if (plan.empty())
        return {};
    // In a subshell, so that nothing a command does can end the batch before its checks.
    auto checked = [](const std::string& command) {
        // "$?" is still the subshell's status here. A command that ends with 100 prints "falhou
        // (código 100): " and its own text, quoted so that the shell passes it on unexpanded.
        return "( " + command + " ) || qk_falhou $? " + shellQuote(command);
    };
    std::vector<std::string> lines = {
        "QK_FALHAS=0",
        "qk_falhou() { QK_FALHAS=$((QK_FALHAS + 1)); echo \"" + kFailedMark + "$1): $2\" >&2; }",
        "qk_restou() { QK_FALHAS=$((QK_FALHAS + 1)); echo \"" + kStillThereMark + "$1\" >&2; }",
        guardedRemovalFunction(),
    };
    for (const auto& op : plan.removals)
        lines.push_back(checked(op.command));
    // The checks follow all the removals and catch a command that ended with 0 yet left its item
    // in place. Such an item also raises the counter.
    for (const auto& op : plan.removals)
        lines.push_back("if " + op.stillThere + "; then qk_restou " + shellQuote(op.name) + "; fi");
    if (!plan.sharedCleanup.empty()) {
        // Decided while the script runs, since the counter is known only then. A failure inside
        // this block still raises it for the last line.
        lines.push_back("if [ \"$QK_FALHAS\" -eq 0 ]; then");
        for (const auto& command : plan.sharedCleanup)
            lines.push_back("  " + checked(command));
        lines.push_back("else");
        lines.push_back("  echo \"arquivos compartilhados mantidos: a remoção não se completou\" >&2");
        lines.push_back("fi");
    }
    // The last line sets the script's exit status: two failures make the test false and the batch
    // ends with 1, even if its last command succeeded.
    lines.push_back("[ \"$QK_FALHAS\" -eq 0 ]");
    return lines;
}

std::vector<std::string> reportedFailures(const std::string& output) {
    std::vector<std::string> failures;
    for (auto line : splitString(output, "\n")) {
        // A terminal may end lines with "\r\n"; splitting at "\n" leaves the "\r", which would
        // otherwise stay in the reported text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with(kFailedMark) || line.starts_with(kStillThereMark))
            failures.push_back(line);
    }
    return failures;
}
