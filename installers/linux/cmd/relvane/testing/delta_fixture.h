// Inputs for the delta tests: random bytes that do not compress, and the patch that `zstd --patch-from`
// would make between two of them.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <zstd.h>

inline std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

enum class RecordedSize { Yes, No };

// What `zstd --patch-from=base` makes: one frame, with its checksum and (unless asked) the new file's
// size, referring to `base`.
inline std::string patchOf(const std::string& base, const std::string& next,
                           RecordedSize recorded = RecordedSize::Yes) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, recorded == RecordedSize::Yes ? 1 : 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 22);
    ZSTD_CCtx_refPrefix(c, base.data(), base.size());
    std::string out(ZSTD_compressBound(next.size()), '\0');
    size_t n = ZSTD_compress2(c, out.data(), out.size(), next.data(), next.size());
    ZSTD_freeCCtx(c);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}
