/*
 * Checks that the installer file is whole and that program, seal and bundle carry the same
 * version. verificarSelo reads the seal from the end of a file, hashes what precedes the stored
 * hash and only then compares versions; verificarSeloDoInstalador applies it to the running
 * executable. The bundle's version comes separately, from the frame at the start of its bytes. An
 * empty Error means that the check passed.
 */
#include "installer_seal.h"

#include "bundle_data.h"
#include "comum/fd.h"
#include "comum/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <xxhash.h>

namespace {

// Zstandard's skippable frames: a magic number of 0x184D2A5?, a 32-bit length, that many bytes.
constexpr uint32_t kSkippableMask = 0xfffffff0;
constexpr uint32_t kSkippableMagic = 0x184d2a50;
constexpr std::size_t kSkippableHeader = 8;
constexpr std::string_view kVersionTag = "quilmar-kovant-bundle ";
// Read in pieces this large while hashing: a few large reads, and a buffer that stays in the cache's
// reach is not needed for a hash this fast.
constexpr std::size_t kHashBlock = 4 << 20;

// Puts the bytes together one by one, so the result depends on neither the machine's byte order
// nor the alignment of `p`.
uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

Error verificarSelo(int fd, std::string_view versao) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errnoError(errno);
    const auto size = static_cast<uint64_t>(st.st_size);
    // Has to come before the subtractions below, which are unsigned and would wrap for a shorter
    // file.
    if (size < seloTamanho)
        return makeError("selo ausente");
    // The seal is 32 + 16 + 8 = 56 bytes: version at 0, hash at 32, mark at 48. In a file of 1000
    // bytes it starts at 944, the hash covers the first 976 and the mark starts at 992.
    unsigned char seal[seloTamanho];
    if (Error e = readExactlyAt(fd, seal, sizeof seal, size - seloTamanho))
        return e;
    if (std::memcmp(seal + seloTamanhoVersao + seloTamanhoHash, seloMarca.data(), seloMarca.size()) != 0)
        return makeError("selo ausente");

    // Everything before the hash, the version field included.
    const uint64_t covered = size - seloTamanhoHash - seloMarca.size();
    (void)::posix_fadvise(fd, 0, static_cast<off_t>(covered), POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK)
        return makeError("sem memória para o hash");
    std::vector<unsigned char> block(kHashBlock);
    // Hashes in pieces of at most 4 MiB, the last one cut to what remains: 10 MiB go as 4, 4 and
    // 2.
    for (uint64_t at = 0; at < covered;) {
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(block.size(), covered - at));
        if (Error e = readExactlyAt(fd, block.data(), n, at))
            return e;
        (void)XXH3_128bits_update(state.get(), block.data(), n);
        at += n;
    }
    // The canonical form is big-endian whatever the machine, which is how the seal stores the
    // hash.
    XXH128_canonical_t hash;
    XXH128_canonicalFromHash(&hash, XXH3_128bits_digest(state.get()));
    static_assert(sizeof hash.digest == seloTamanhoHash);
    if (std::memcmp(hash.digest, seal + seloTamanhoVersao, sizeof hash.digest) != 0)
        return makeError("o conteúdo não confere com o selo");

    std::string_view field(reinterpret_cast<const char*>(seal), seloTamanhoVersao);
    // Drops the NUL padding. A version that fills all 32 bytes has no NUL; find then gives npos
    // and substr keeps the whole field.
    field = field.substr(0, field.find('\0'));
    if (field != versao)
        return makeError("selo da versão " + std::string(field) + ", programa da versão " +
                         std::string(versao));
    return {};
}

std::string versaoDoBundle(std::span<const unsigned char> bytes) {
    // The length is checked first because both le32 calls need these 8 bytes. The mask ignores the
    // low four bits of the magic number, so all sixteen skippable variants are accepted.
    if (bytes.size() < kSkippableHeader || (le32(bytes.data()) & kSkippableMask) != kSkippableMagic)
        return "";
    const uint32_t length = le32(bytes.data() + 4);
    // Written as a subtraction, which cannot wrap after the check above; a frame that claims more
    // than the bytes present counts as no version.
    if (length > bytes.size() - kSkippableHeader)
        return "";
    std::string_view text(reinterpret_cast<const char*>(bytes.data()) + kSkippableHeader, length);
    if (!text.starts_with(kVersionTag))
        return "";
    // All the text after the tag is the version: a frame of 27 bytes holds the 22 of the tag and
    // "4.6.0".
    return std::string(text.substr(kVersionTag.size()));
}

Error verificarSeloDoInstalador(std::string_view versao) {
    UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    if (!self)
        return makeError("open /proc/self/exe: " + errnoText(errno));
    return verificarSelo(self.get(), versao);
}

Error verificarVersaoDoBundle(std::string_view versao) {
    const std::string doBundle = versaoDoBundle(bundleBytes());
    // A bundle that records no version gives an empty string and so fails against any real
    // version.
    if (doBundle != versao)
        return makeError("bundle da versão \"" + doBundle + "\", programa da versão " + std::string(versao));
    return {};
}
