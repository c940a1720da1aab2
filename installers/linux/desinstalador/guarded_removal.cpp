#include "guarded_removal.h"

#include "comum/files.h"
#include "comum/shell_quote.h"

namespace {

constexpr std::string_view kKeptForUnknownMounts = "mantido (montagens desconhecidas): ";

} // namespace

std::string guardedTreeRemovalCmd(std::string_view dir) {
    const std::string clean = cleanPath(dir);
    // The kernel lists mount points with every link resolved and " ", tab, newline and "\" as octal
    // escapes: the directory is written the same way before it is compared. Only its parent is
    // resolved, since a link in its place is removed, never followed.
    const std::string escapeDir = "qk_dir=$(readlink -m -- " + shellQuote(dirName(clean)) +
                                  ") && qk_dir=${qk_dir%/}/" + shellQuote(baseName(clean)) +
                                  " && qk_dir=${qk_dir//\\\\/\\\\134} && qk_dir=${qk_dir// /\\\\040}"
                                  " && qk_dir=${qk_dir//$'\\t'/\\\\011} && qk_dir=${qk_dir//$'\\n'/\\\\012}";
    // Field 5 of each line is the mount point.
    const std::string scanMounts = "qk_below= && while read -r _ _ _ _ qk_mount _; do case $qk_mount in "
                                   "\"$qk_dir\"/*) qk_below=1;; esac; done < /proc/self/mountinfo";
    auto keep = [&](std::string_view said) {
        return "echo " + shellQuote(std::string(said) + clean) + " >&2; false";
    };
    return "if " + escapeDir + " && " + scanMounts + "; then if [ -z \"$qk_below\" ]; then " +
           "rm -rf --one-file-system -- " + shellQuote(clean) + "; else " + keep(keptForOtherFileSystem) +
           "; fi; else " + keep(kKeptForUnknownMounts) + "; fi";
}
