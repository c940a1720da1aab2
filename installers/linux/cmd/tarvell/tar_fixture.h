// Small bundles made in memory for the tests: tar archives as GNU tar writes them, compressed with
// Zstandard, and what the tests read back from the disk.
#pragma once
#include "comum/text.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zstd.h>

namespace tar_fixture {

struct TarEntry {
    std::string name;
    char kind = 'f'; // f file, d directory, l symbolic link, h hard link (to `text`), p FIFO
    mode_t mode = 0644;
    std::string text; // content of a file, target of a link
};

inline void octal(char* field, size_t width, unsigned long long value) {
    std::string digits = formatText("%0*llo", static_cast<int>(width - 1), value);
    std::memcpy(field, digits.data(), std::min(digits.size(), width - 1));
}

// A tar archive as GNU tar writes it: 512-byte ustar headers with the GNU magic, content padded to
// whole blocks, two zero blocks at the end and the whole padded to 10,240-byte records.
inline std::string makeTar(const std::vector<TarEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        char h[512] = {};
        std::memcpy(h, e.name.data(), std::min<size_t>(e.name.size(), 100));
        octal(h + 100, 8, e.mode);
        octal(h + 108, 8, 1000);
        octal(h + 116, 8, 1000);
        octal(h + 124, 12, e.kind == 'f' ? e.text.size() : 0);
        octal(h + 136, 12, 0);
        const char flags[] = {'f', '0', 'd', '5', 'l', '2', 'h', '1', 'p', '6'};
        for (size_t i = 0; i < sizeof flags; i += 2)
            if (flags[i] == e.kind)
                h[156] = flags[i + 1];
        if (e.kind == 'l' || e.kind == 'h')
            std::memcpy(h + 157, e.text.data(), std::min<size_t>(e.text.size(), 100));
        std::memcpy(h + 257, "ustar  ", 8);
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        octal(h + 148, 7, sum);
        out.append(h, 512);
        if (e.kind == 'f') {
            out += e.text;
            out.append((512 - e.text.size() % 512) % 512, '\0');
        }
    }
    out.append(1024, '\0');
    out.append((10240 - out.size() % 10240) % 10240, '\0');
    return out;
}

// Zstandard with a content checksum, as `frames` frames one after the other.
inline std::string zstdFrames(const std::string& data, size_t frames = 1) {
    std::string out;
    size_t piece = data.size() / frames + 1;
    for (size_t at = 0; at < data.size(); at += piece) {
        std::string part = data.substr(at, piece);
        ZSTD_CCtx* c = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
        std::string buf(ZSTD_compressBound(part.size()), '\0');
        size_t n = ZSTD_compress2(c, buf.data(), buf.size(), part.data(), part.size());
        ZSTD_freeCCtx(c);
        EXPECT_FALSE(ZSTD_isError(n));
        out += buf.substr(0, n);
    }
    return out;
}

inline std::span<const unsigned char> bytesOf(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

inline mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

inline std::string linkText(const std::string& path) {
    char buf[4096];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

} // namespace tar_fixture
