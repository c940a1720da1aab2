/*
 * Rebuilds a new installer from the one already on disk plus a zstd patch that uses the old file
 * as its prefix. keptInstallerBase measures and hashes the kept installer, and deltaURL turns that
 * size and hash into the patch's address. Once the patch is on disk, applyDelta maps both files,
 * streams the decompressed result into a fresh output file and hands back its open descriptor.
 * Errors come back as values, with nothing thrown by the code here to report them.
 */
#include "delta.h"

#include "comum/download_server.h"
#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "download.h"

#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zstd.h>
#include <zstd_errors.h>

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
// 1 GiB, the same cap a download without an announced length has; given to openRegularFile for
// base and patch alike.
constexpr std::size_t kMaxFile = static_cast<std::size_t>(downloadCapWithoutLength);

Error failure(const char* operation, const std::string& path, int err) {
    return makeError(formatText("%s %s: %s", operation, path.c_str(), errnoText(err).c_str()));
}

// A whole regular file mapped for reading, unmapped with its owner.
struct MappedFile {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (data != nullptr && size > 0)
            ::munmap(const_cast<unsigned char*>(data), size);
    }
};

// The descriptor closes on return, but the mapping stays valid until `out` is destroyed. An empty
// file is refused first because mmap rejects a zero length.
Error mapFile(const std::string& path, MappedFile& out) {
    auto fd = openRegularFile(path, kMaxFile);
    if (!fd.ok())
        return fd.error;
    struct stat st {};
    if (::fstat(fd.value.get(), &st) != 0)
        return failure("stat", path, errno);
    out.size = static_cast<std::size_t>(st.st_size);
    if (out.size == 0)
        return makeError(path + ": arquivo vazio");
    void* p = ::mmap(nullptr, out.size, PROT_READ, MAP_PRIVATE, fd.value.get(), 0);
    if (p == MAP_FAILED) {
        out.size = 0;
        return failure("mmap", path, errno);
    }
    out.data = static_cast<const unsigned char*>(p);
    return {};
}

struct DCtx {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    ~DCtx() { ZSTD_freeDCtx(ctx); }
};

std::string zstdFailure(std::size_t code) {
    // Running out of memory says nothing about the patch, so it is kept apart from the "delta
    // inválido" errors.
    if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation)
        return "memória insuficiente para reconstruir o instalador";
    return std::string("delta inválido: ") + ZSTD_getErrorName(code);
}

Error rebuild(const MappedFile& base, const MappedFile& patch, int out, const std::string& outPath) {
    DCtx d;
    if (d.ctx == nullptr)
        return makeError("memória insuficiente para reconstruir o instalador");
    // Set before decoding starts: zstd refuses a frame whose window exceeds this limit.
    std::size_t rc = ZSTD_DCtx_setParameter(d.ctx, ZSTD_d_windowLogMax, deltaWindowLogMax);
    // The prefix is referenced, not copied, so the base must stay mapped until the loop below
    // ends.
    if (!ZSTD_isError(rc))
        rc = ZSTD_DCtx_refPrefix(d.ctx, base.data, base.size);
    if (ZSTD_isError(rc))
        return makeError(zstdFailure(rc));
    std::vector<char> buffer(ZSTD_DStreamOutSize());
    ZSTD_inBuffer in{patch.data, patch.size, 0};
    // Any nonzero value enters the loop; zstd returns 0 only once the frame is fully decoded and
    // flushed.
    std::size_t left = 1;
    while (left != 0) {
        ZSTD_outBuffer o{buffer.data(), buffer.size(), 0};
        left = ZSTD_decompressStream(d.ctx, &o, &in);
        if (ZSTD_isError(left))
            return makeError(zstdFailure(left));
        if (int e = writeAll(out, std::string_view(buffer.data(), o.pos)))
            return failure("write", outPath, e);
        // With the input used up, a full output buffer may still leave decoded bytes inside zstd,
        // so the loop goes round again. Room left over means nothing is pending and the patch was
        // cut short.
        if (left != 0 && in.pos == in.size && o.pos < o.size)
            return makeError("delta inválido: incompleto");
    }
    // The prefix serves one frame only: anything after it is not a patch of ours.
    if (in.pos != in.size)
        return makeError("delta inválido: mais de um quadro");
    return {};
}

} // namespace

Result<DeltaBase> keptInstallerBase(const std::string& dir, const std::string& currentVersion) {
    if (currentVersion.empty())
        return {{}, makeError("versão instalada desconhecida")};
    DeltaBase base{.path = joinPath(dir, installerFileName(currentVersion))};
    auto fd = openRegularFile(base.path, kMaxFile);
    if (!fd.ok())
        return {{}, fd.error};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> block(kReadBlock);
    for (;;) {
        ssize_t n = readSome(fd.value.get(), block.data(), block.size());
        if (n < 0)
            return {{}, failure("read", base.path, errno)};
        if (n == 0)
            break;
        // Size and hash grow from the same reads, so they describe the same bytes.
        crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
        base.size += n;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // Two digits per byte and the final NUL: 65 chars for the 32-byte digest.
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    base.sha256 = hex;
    return {base, {}};
}

// A base of 1000 bytes adds ".de-1000-", its 64 hex digits and ".zst" to the installer's address.
std::string deltaURL(const std::string& downloadURL, const DeltaBase& base) {
    return downloadURL + ".de-" + std::to_string(base.size) + "-" + base.sha256 + ".zst";
}

Result<UniqueFd> applyDelta(const std::string& basePath, const std::string& patchPath,
                            const std::string& outPath) {
    MappedFile base, patch;
    // Both inputs are mapped before the old output is unlinked, so a missing base or patch leaves
    // that output alone.
    if (Error e = mapFile(basePath, base))
        return {UniqueFd(), e};
    if (Error e = mapFile(patchPath, patch))
        return {UniqueFd(), e};
    ::unlink(outPath.c_str());
    // O_EXCL makes the open fail if something has taken the name since the unlink, so the writes
    // go only to a file created here.
    UniqueFd out(::open(outPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out)
        return {UniqueFd(), failure("open", outPath, errno)};
    Error err = rebuild(base, patch, out.get(), outPath);
    // Flushed here so that a late disk error still counts as a failure and removes the file.
    if (!err && ::fsync(out.get()) != 0)
        err = failure("fsync", outPath, errno);
    if (err) {
        out.reset();
        ::unlink(outPath.c_str());
        return {UniqueFd(), err};
    }
    // The descriptor's offset is at the end of the file after the writes; a caller reading from
    // the start must seek first.
    return {std::move(out), {}};
}
