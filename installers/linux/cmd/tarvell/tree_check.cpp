/*
 * Decides whether a newly unpacked tree may go live: the JARs under lib are read first, then the
 * tree's own Java is started. A JAR is judged by its zip end record and the place of its central
 * directory, so a file cut short is caught without reading its entries. The first failure ends the
 * check and comes back as an Error whose text says what was wrong.
 */
#include "tree_check.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// Zip stores its numbers low byte first, so the bytes "PK", 5, 6 read through le32 give
// 0x06054b50.
constexpr uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr uint32_t kDirectoryEntrySignature = 0x02014b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxComment = 0xffff;

uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Waits for `pid` at most `limit`; kills it when the time runs out.
ProcessResult waitAtMost(pid_t pid, std::chrono::milliseconds limit, bool& timedOut) {
    timedOut = false;
    // A pidfd becomes readable when its process ends, which lets poll wait with a limit while the
    // exit status stays for waitProcess to collect.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        int r = 0;
        do
            r = ::poll(&p, 1, static_cast<int>(limit.count()));
        while (r < 0 && errno == EINTR);
        if (r == 0) {
            // The killed child still has to be reaped, so control goes on to waitProcess.
            timedOut = true;
            ::kill(pid, SIGKILL);
        }
    }
    // Without pidfd (kernels before 5.3) the wait has no limit.
    return waitProcess(pid);
}

} // namespace

Error verificarRuntime(const std::string& dir) {
    const std::string java = joinPath(dir, "jre_amd64/bin/java");
    ProcessSpec request;
    request.argv = {java, "-version"};
    request.in = Stream::Null;
    request.out = Stream::Null;
    request.err = Stream::Null;
    auto pid = startProcess(request);
    if (!pid.ok())
        return makeError("o Java da nova instalação não inicia: " + pid.error.message);
    bool timedOut = false;
    ProcessResult r = waitAtMost(pid.value, prazoDoRuntime, timedOut);
    // Tested before success(), because a child killed at the limit has failed too and would be
    // reported as a Java that does not start.
    if (timedOut)
        return makeError("o Java da nova instalação não respondeu em " +
                         std::to_string(prazoDoRuntime.count()) + " s");
    if (!r.success())
        return makeError("o Java da nova instalação não inicia: " + java + " -version: " + r.describe());
    return {};
}

Error verificarZipCompleto(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return makeError("open " + path + ": " + errnoText(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return makeError("stat " + path + ": " + errnoText(errno));
    const auto size = static_cast<uint64_t>(st.st_size);
    // Also keeps the subtraction that starts the search from wrapping: from here on tailSize is at
    // least 22.
    if (size < kEndOfDirectorySize)
        return makeError(path + ": arquivo zip incompleto (fim do diretório central ausente)");

    // The end record is the last thing in the file, but for a comment of up to 64 KiB after it.
    const uint64_t tailSize = std::min<uint64_t>(size, kEndOfDirectorySize + kMaxComment);
    std::vector<unsigned char> tail(tailSize);
    if (Error e = readExactlyAt(fd.get(), tail.data(), tail.size(), size - tailSize))
        return makeError("read " + path + ": " + e.message);
    // Searches backwards from the last place where a record fits. The signature could also occur
    // inside a comment, so the record's comment length must reach exactly the end of the file: in
    // a 100-byte file with a 5-byte comment, it matches at 73, as 73 + 22 + 5 = 100.
    for (size_t at = tailSize - kEndOfDirectorySize + 1; at-- > 0;) {
        const unsigned char* end = tail.data() + at;
        if (le32(end) != kEndOfDirectorySignature || at + kEndOfDirectorySize + le16(end + 20) != tailSize)
            continue;
        const uint64_t endOffset = size - tailSize + at;
        const uint16_t entries = le16(end + 10);
        const uint32_t dirSize = le32(end + 12);
        const uint32_t dirOffset = le32(end + 16);
        // A field filled with ones means that the real value is in the zip64 record, so the checks
        // below cannot use these numbers.
        if (entries == 0xffff || dirSize == 0xffffffff || dirOffset == 0xffffffff) {
            // Zip64: its locator comes right before, and names a record inside the file.
            unsigned char locator[kZip64LocatorSize];
            // The size test comes first because the offset is unsigned and would wrap below zero.
            if (endOffset < sizeof locator ||
                readExactlyAt(fd.get(), locator, sizeof locator, endOffset - sizeof locator) ||
                le32(locator) != kZip64LocatorSignature)
                return makeError(path + ": arquivo zip incompleto (localizador zip64 ausente)");
            return {};
        }
        // Added in 64 bits, as two 32-bit values can overflow. A directory at 900 of 200 bytes
        // ends at 1100 and is refused if the end record is at 1000.
        if (uint64_t{dirOffset} + dirSize > endOffset)
            return makeError(path + ": arquivo zip incompleto (o diretório central passa do fim)");
        // An empty archive has no directory entry whose signature could be read.
        if (entries > 0) {
            unsigned char sig[4];
            if (readExactlyAt(fd.get(), sig, sizeof sig, dirOffset) || le32(sig) != kDirectoryEntrySignature)
                return makeError(path + ": arquivo zip corrompido (diretório central não encontrado)");
        }
        return {};
    }
    return makeError(path + ": arquivo zip incompleto (fim do diretório central ausente)");
}

Error verificarJars(const std::string& dir) {
    const std::string lib = joinPath(dir, "lib");
    auto names = listDirectory(lib);
    if (!names.ok())
        return names.error;
    int jars = 0;
    for (const auto& n : names.value) {
        if (!n.starts_with(layout::jarPrefix) || !n.ends_with(layout::jarSuffix))
            continue;
        // A directory so named is an earlier installation's, kept as it was: not the bundle's JAR.
        if (!isRegularFile(joinPath(lib, n)))
            continue;
        if (Error e = verificarZipCompleto(joinPath(lib, n)))
            return makeError("o JAR da nova instalação está incompleto: " + e.message);
        ++jars;
    }
    // A lib without a single matching regular file fails as well, since the loop alone would pass
    // it.
    if (jars == 0)
        return makeError("a nova instalação não tem o JAR do assinador em " + lib);
    return {};
}

Error verificarArvoreNova(const std::string& dir) {
    if (Error e = verificarJars(dir))
        return e;
    return verificarRuntime(dir);
}
