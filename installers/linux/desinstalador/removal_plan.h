// What a removal will do, decided as data before anything is deleted: the step for each selected
// item, then the privileged batch with its checks. removal.cpp carries the plan out.
#pragma once
#include "detection.h"

#include <string>
#include <vector>

enum class ItemStep {
    Nothing,        // a file item without a path
    Report,         // cannot be removed: only a result line
    DeleteDirectly, // the user's own file, deleted by the uninstaller itself
    Privileged,     // a line of the privileged batch
};

// One operation of the privileged batch.
struct PrivilegedOp {
    std::string command;
    // A shell test that succeeds while the item is still installed (detection again, inside the batch);
    // empty for the shared files.
    std::string stillThere;
    std::string name; // how the item is named when it is still there
};

struct ItemPlan {
    ItemStep step = ItemStep::Nothing;
    std::string report; // Report: the result line
    std::string path;   // the file, for the items removed by path
    PrivilegedOp op;    // Privileged
};

// One step per selected item, in the order given.
std::vector<ItemPlan> planItems(const std::vector<InstallItem>& selected);

struct BatchPlan {
    std::vector<PrivilegedOp> removals; // each distinct operation once, in item order
    // The shared files' lines; empty when they stay. They run only after every removal succeeded and
    // no removed item is found again. The launcher link, when selected, goes with them: while a
    // package removal fails the installation keeps its link and can still be started.
    std::vector<std::string> sharedCleanup;

    bool empty() const { return removals.empty() && sharedCleanup.empty(); }
};

// `others`: installations that detection found besides the selection, after the direct deletions;
// `leftBehind`: selected files that are still there after their direct deletion. The shared files go
// only when both are empty and every selected item can be removed. `launcherLink` is the installer's
// link.
BatchPlan planBatch(const std::vector<ItemPlan>& items, const std::vector<InstallItem>& others,
                    const std::vector<std::string>& leftBehind, const std::vector<std::string>& sharedCleanup,
                    const std::string& launcherLink);

// The batch as shell lines: each operation's status is checked, a failure is reported on standard
// error as "falhou (código N): <command>", an item found again as "continua instalado: <name>", and
// the script ends with status 1 when anything failed.
std::vector<std::string> batchLines(const BatchPlan& plan);

// The failures that a batch reported in its output, in order.
std::vector<std::string> reportedFailures(const std::string& output);
