#include "free_space.h"

#include "comum/text.h"

#include <sys/statvfs.h>

namespace {

constexpr unsigned long long kMegabyte = 1024 * 1024;

} // namespace

Error verificarEspacoLivre(const std::string& dir, unsigned long long needed) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0)
        return {};
    // The installer runs as root, which may also use the blocks that the file system keeps for it.
    unsigned long long free = static_cast<unsigned long long>(fs.f_bfree) * fs.f_frsize;
    if (free >= needed)
        return {};
    // Whole megabytes, the need rounded up and the room down, so that the two never read as equal.
    return makeError(formatText("espaço insuficiente em %s: são necessários %llu MB e há %llu MB livres",
                                dir.c_str(), (needed + kMegabyte - 1) / kMegabyte, free / kMegabyte));
}
