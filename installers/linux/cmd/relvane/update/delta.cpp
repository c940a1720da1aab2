#include "update/delta.h"

#include "comum/download_server.h"
#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "comum/walk.h"
#include "download.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#define ZSTD_STATIC_LINKING_ONLY // the decoder's stable output buffer
#include <zstd.h>
#include <zstd_errors.h>

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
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

// The new file, mapped for writing, unmapped with its owner.
struct WritableMapping {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    WritableMapping() = default;
    WritableMapping(const WritableMapping&) = delete;
    WritableMapping& operator=(const WritableMapping&) = delete;
    ~WritableMapping() {
        if (data != nullptr)
            ::munmap(data, size);
    }
};

std::string zstdFailure(std::size_t code) {
    if (ZSTD_getErrorCode(code) == ZSTD_error_memory_allocation)
        return "memória insuficiente para reconstruir o instalador";
    if (ZSTD_getErrorCode(code) == ZSTD_error_srcSize_wrong)
        return "delta inválido: incompleto";
    return std::string("delta inválido: ") + ZSTD_getErrorName(code);
}

// The patch is fed to the decoder in slices this small, so that each step writes at most a few blocks.
constexpr std::size_t kPatchSlice = 512;
// Every this many bytes written, the pages of the base and of the new file are handed back: both are file
// mappings, read again from the page cache if the decoder refers back to them.
constexpr std::size_t kReleaseStep = 8 << 20;

void releasePages(const MappedFile& base, const WritableMapping& out) {
    ::madvise(const_cast<unsigned char*>(base.data), base.size, MADV_DONTNEED);
    ::madvise(out.data, out.size, MADV_DONTNEED);
}

// The patch's one frame records the new file's size: the file is made that long, its blocks reserved (a
// write through the mapping to a block the disk cannot give would end the program), and decoded straight
// into it. The decoder keeps no window of its own: it refers back into the base and the new file.
Error rebuild(const MappedFile& base, const MappedFile& patch, int out, const std::string& outPath) {
    const std::size_t frame = ZSTD_findFrameCompressedSize(patch.data, patch.size);
    if (ZSTD_isError(frame))
        return makeError(zstdFailure(frame));
    // The prefix serves one frame only: anything after it is not a patch of ours.
    if (frame != patch.size)
        return makeError("delta inválido: mais de um quadro");
    const unsigned long long size = ZSTD_getFrameContentSize(patch.data, patch.size);
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR || size == 0)
        return makeError("delta inválido: o tamanho do arquivo reconstruído não está registrado");
    if (size > kMaxFile)
        return makeError("delta inválido: arquivo reconstruído grande demais");
    if (int e = ::posix_fallocate(out, 0, static_cast<off_t>(size)))
        return failure("fallocate", outPath, e);
    WritableMapping mapped;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, out, 0);
    if (p == MAP_FAILED)
        return failure("mmap", outPath, errno);
    mapped.data = static_cast<unsigned char*>(p);
    mapped.size = size;

    DCtx d;
    if (d.ctx == nullptr)
        return makeError("memória insuficiente para reconstruir o instalador");
    std::size_t rc = ZSTD_DCtx_setParameter(d.ctx, ZSTD_d_windowLogMax, deltaWindowLogMax);
    if (!ZSTD_isError(rc))
        rc = ZSTD_DCtx_setParameter(d.ctx, ZSTD_d_stableOutBuffer, 1);
    if (!ZSTD_isError(rc))
        rc = ZSTD_DCtx_refPrefix(d.ctx, base.data, base.size);
    if (ZSTD_isError(rc))
        return makeError(zstdFailure(rc));
    ZSTD_outBuffer o{mapped.data, mapped.size, 0};
    ZSTD_inBuffer in{patch.data, 0, 0};
    std::size_t left = 1;
    std::size_t released = 0;
    while (left != 0) {
        in.size = std::min(patch.size, in.pos + kPatchSlice);
        left = ZSTD_decompressStream(d.ctx, &o, &in);
        if (ZSTD_isError(left))
            return makeError(zstdFailure(left));
        if (left != 0 && in.pos == patch.size)
            return makeError("delta inválido: incompleto");
        if (o.pos - released >= kReleaseStep) {
            releasePages(base, mapped);
            released = o.pos;
        }
    }
    if (o.pos != mapped.size)
        return makeError("delta inválido: o arquivo reconstruído não tem o tamanho registrado");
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
        crypto_hash_sha256_update(&state, block.data(), static_cast<unsigned long long>(n));
        base.size += n;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    base.sha256 = hex;
    return {base, {}};
}

std::string deltaURL(const std::string& downloadURL, const DeltaBase& base) {
    return downloadURL + ".de-" + std::to_string(base.size) + "-" + base.sha256 + ".zst";
}

Result<UniqueFd> applyDelta(const std::string& basePath, const std::string& patchPath,
                            const std::string& outPath) {
    MappedFile base, patch;
    if (Error e = mapFile(basePath, base))
        return {UniqueFd(), e};
    if (Error e = mapFile(patchPath, patch))
        return {UniqueFd(), e};
    // The user's folder, reached with no link on the way: this program may be root.
    auto dir = openNoLinks(dirName(outPath));
    if (!dir.ok())
        return {UniqueFd(), dir.error};
    const std::string outName = baseName(outPath);
    ::unlinkat(dir.value.get(), outName.c_str(), 0);
    UniqueFd out(
        ::openat(dir.value.get(), outName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out)
        return {UniqueFd(), failure("open", outPath, errno)};
    Error err = rebuild(base, patch, out.get(), outPath);
    if (!err && ::fsync(out.get()) != 0)
        err = failure("fsync", outPath, errno);
    if (err) {
        out.reset();
        ::unlinkat(dir.value.get(), outName.c_str(), 0);
        return {UniqueFd(), err};
    }
    return {std::move(out), {}};
}
