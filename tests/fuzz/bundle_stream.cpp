// The bundle's tar stream, read entry by entry as the installer reads it. The first byte chooses what
// the rest is: even, a tar stream that is compressed here (after its header checksums are set right, so
// that mutations reach the entries instead of all failing the checksum); odd, the compressed bytes as
// they are. Every stream ends in an entry, an error with its message, or the end.
#include "bundle_reader.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <vector>
#include <zstd.h>

namespace {

constexpr size_t tarBlock = 512;
constexpr size_t checksumAt = 148, checksumSize = 8, sizeAt = 124, sizeSize = 12;
constexpr int entryLimit = 10000;

long long octalField(const unsigned char* field, size_t n) {
    long long v = 0;
    for (size_t i = 0; i < n && field[i] >= '0' && field[i] <= '7'; ++i)
        v = v * 8 + (field[i] - '0');
    return v;
}

// Walks the headers as tar does and rewrites the checksum of each.
void fixChecksums(std::vector<unsigned char>& tar) {
    size_t pos = 0;
    while (pos + tarBlock <= tar.size()) {
        unsigned char* h = tar.data() + pos;
        if (std::all_of(h, h + tarBlock, [](unsigned char c) { return c == 0; }))
            return;
        std::memset(h + checksumAt, ' ', checksumSize);
        unsigned sum = 0;
        for (size_t i = 0; i < tarBlock; ++i)
            sum += h[i];
        char text[checksumSize + 1];
        std::snprintf(text, sizeof text, "%06o", sum & 0777777);
        std::memcpy(h + checksumAt, text, 7); // six digits and a NUL, then the space left above
        long long size = octalField(h + sizeAt, sizeSize);
        if (size < 0 || static_cast<unsigned long long>(size) > tar.size())
            return;
        pos += tarBlock + (static_cast<size_t>(size) + tarBlock - 1) / tarBlock * tarBlock;
    }
}

std::vector<unsigned char> compressed(std::vector<unsigned char> tar) {
    fixChecksums(tar);
    std::vector<unsigned char> out(ZSTD_compressBound(tar.size()));
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
    size_t n = ZSTD_compress2(cctx, out.data(), out.size(), tar.data(), tar.size());
    ZSTD_freeCCtx(cctx);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<unsigned char> bytes = data[0] % 2 == 0
                                           ? compressed(std::vector<unsigned char>(data + 1, data + size))
                                           : std::vector<unsigned char>(data + 1, data + size);
    bytes.shrink_to_fit(); // so that a read past the end lands outside the allocation
    (void)tamanhoDescompactado(bytes);
    BundleReader reader(bytes);
    if (reader.openError())
        return 0;
    static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int n = 0; n < entryLimit; ++n) {
        BundleEntry entry;
        Error err;
        auto step = reader.next(entry, err);
        if (step == BundleReader::Step::Failed)
            FUZZ_CHECK(!err.message.empty(), "falha sem mensagem");
        if (step != BundleReader::Step::Entry)
            return 0;
        Error copied = entry.kind == EntryKind::File ? reader.copyDataTo(sink) : reader.skipData();
        if (copied)
            return 0;
    }
    return 0;
}
