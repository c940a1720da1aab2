#include "guarded_removal.h"

#include "comum/files.h"
#include "comum/shell_quote.h"

namespace {

constexpr std::string_view kKeptForUnknownMounts = "mantido (montagens desconhecidas): ";
// The shell function that the batch defines once: its failure lines then name the folder, not the code.
constexpr std::string_view kGuardedRemoval = "qk_remover_pasta";

} // namespace

std::string guardedRemovalFunction() {
    // The kernel lists mount points with every link resolved and " ", tab, newline and "\" as octal
    // escapes: the directory is written the same way before it is compared. Only its parent is
    // resolved, since a link in its place is removed, never followed.
    const std::string escapeDir = "qk_dir=$(readlink -m -- \"$(dirname -- \"$1\")\") && "
                                  "qk_dir=${qk_dir%/}/$(basename -- \"$1\")"
                                  " && qk_dir=${qk_dir//\\\\/\\\\134} && qk_dir=${qk_dir// /\\\\040}"
                                  " && qk_dir=${qk_dir//$'\\t'/\\\\011} && qk_dir=${qk_dir//$'\\n'/\\\\012}";
    // Field 5 of each line is the mount point.
    const std::string scanMounts = "qk_below= && while read -r _ _ _ _ qk_mount _; do case $qk_mount in "
                                   "\"$qk_dir\"/*) qk_below=1;; esac; done < /proc/self/mountinfo";
    auto keep = [&](std::string_view said) {
        return "echo " + shellQuote(std::string(said)) + "\"$1\" >&2; false";
    };
    return std::string(kGuardedRemoval) + "() { local qk_dir qk_below qk_mount; if " + escapeDir + " && " +
           scanMounts + "; then if [ -z \"$qk_below\" ]; then rm -rf --one-file-system -- \"$1\"; else " +
           keep(keptForOtherFileSystem) + "; fi; else " + keep(kKeptForUnknownMounts) + "; fi; }";
}

std::string guardedTreeRemovalCmd(std::string_view dir) {
    return std::string(kGuardedRemoval) + " " + shellQuote(cleanPath(dir));
}

std::string guardedRemovalOfEachCmd(std::string_view dir, std::string_view prefix) {
    return "for qk_pasta in " + shellQuote(cleanPath(dir)) + "/" + shellQuote(std::string(prefix)) +
           "*; do if [ -d \"$qk_pasta\" ] && [ ! -L \"$qk_pasta\" ]; then " + std::string(kGuardedRemoval) +
           " \"$qk_pasta\" || exit 1; fi; done";
}
