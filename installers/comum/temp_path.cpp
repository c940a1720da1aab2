/*
 * Creates uniquely named files and directories by letting libc fill in the X's of a writable
 * pattern, then hands the resulting path to an owner whose remover matches its kind.
 */
#include "comum/temp_path.h"

#include "comum/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <vector>

namespace {
std::vector<char> templateOf(const std::string& name) {
    std::string pattern = joinPath(temporaryDirectory(), name);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return buffer;
}
} // namespace

std::string temporaryDirectory() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? std::string(t) : std::string("/tmp");
}

Result<TempFile> makeTempFile(const std::string& prefix, const std::string& suffix) {
    std::vector<char> buffer = templateOf(prefix + "XXXXXX" + suffix);
    // The suffix length tells mkostemps where the six X's end: with ".txt" it skips the last 4
    // characters to find them.
    int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return {{}, errnoError(errno)};
    return {TempFile{TempPath(buffer.data(), removePath), UniqueFd(fd)}, {}};
}

Result<TempPath> makeTempDir(const std::string& prefix) {
    std::vector<char> buffer = templateOf(prefix + "XXXXXX");
    if (!::mkdtemp(buffer.data()))
        return {{}, errnoError(errno)};
    return {TempPath(buffer.data(), removeTree), {}};
}
