/*
 * Builds a small zip archive in memory, damages copies of it and checks which ones
 * verificarZipCompleto accepts. makeZip writes the archive's numbers through le, and its bytes
 * feed a table of cases. Each case is written to the same path in a scratch directory, and both
 * the verdict and the start of the error message are compared.
 */
#include "tree_check.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

// Appends the low `bytes` bytes of `v`, least significant first, as zip stores its numbers:
// 0x04034b50 over 4 bytes becomes 50 4b 03 04. `bytes` must not exceed 4, since shifting a
// uint32_t by 32 or more is undefined.
void le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>(v >> (8 * i) & 0xff);
}

// A zip archive of two stored entries, laid out as every zip is: local entries, the central directory,
// its end record. Only the layout matters here (the checksums are left 0).
std::string makeZip() {
    std::string body, directory;
    uint16_t count = 0;
    for (std::string name : {"META-INF/MANIFEST.MF", "br/kovant/Main.class"}) {
        const std::string data = "conteúdo de " + name;
        // Taken before the local header is appended, because the directory entry must point at
        // that header: 0 for the first entry, 83 for the second (30 header bytes, 20 of name, 33
        // of data).
        const auto offset = static_cast<uint32_t>(body.size());
        le(body, 0x04034b50, 4);
        le(body, 20, 2), le(body, 0, 2), le(body, 0, 2), le(body, 0, 4), le(body, 0, 4);
        le(body, static_cast<uint32_t>(data.size()), 4), le(body, static_cast<uint32_t>(data.size()), 4);
        le(body, static_cast<uint32_t>(name.size()), 2), le(body, 0, 2);
        body += name + data;
        le(directory, 0x02014b50, 4);
        le(directory, 20, 2), le(directory, 20, 2), le(directory, 0, 2), le(directory, 0, 2),
            le(directory, 0, 4);
        le(directory, 0, 4), le(directory, static_cast<uint32_t>(data.size()), 4);
        le(directory, static_cast<uint32_t>(data.size()), 4),
            le(directory, static_cast<uint32_t>(name.size()), 2);
        le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 2), le(directory, 0, 2),
            le(directory, 0, 4);
        le(directory, offset, 4);
        directory += name;
        ++count;
    }
    std::string out = body + directory;
    le(out, 0x06054b50, 4);
    le(out, 0, 2), le(out, 0, 2), le(out, count, 2), le(out, count, 2);
    le(out, static_cast<uint32_t>(directory.size()), 4), le(out, static_cast<uint32_t>(body.size()), 4);
    le(out, 0, 2);
    return out;
}

TEST(VerificarZipCompleto, OnlyAWholeArchivePasses) {
    const ScratchDir scratch("qk-zip-test-");
    const std::string zip = makeZip();
    ASSERT_GT(zip.size(), 100u);
    std::string badOffset = zip; // the central directory's offset, in the end record, one byte further
    // The end record is the last 22 bytes and holds this offset from its byte 16, so the low byte
    // is at size - 6. It goes from 166 to 167 here, without a carry.
    badOffset[zip.size() - 6] = static_cast<char>(badOffset[zip.size() - 6] + 1);

    const struct {
        const char* name;
        std::string bytes;
        bool complete;
    } cases[] = {
        {"inteiro", zip, true},
        {"vazio mas inteiro", std::string("PK\x05\x06", 4) + std::string(18, '\0'), true},
        {"sem o último byte", zip.substr(0, zip.size() - 1), false},
        {"cortado ao meio", zip.substr(0, zip.size() / 2), false},
        {"sem o fim do diretório", zip.substr(0, zip.size() - 22), false},
        {"lixo depois do fim", zip + "lixo", false},
        {"diretório central deslocado", badOffset, false},
        {"vazio", "", false},
        {"não é zip", std::string(4096, 'x'), false},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.path() + "/a.jar";
        ASSERT_FALSE(writeFile(path, c.bytes, 0644));
        Error e = verificarZipCompleto(path);
        // An `Error` tests true when it holds a failure, so `!e` means that the archive passed.
        EXPECT_EQ(!e, c.complete) << c.name << ": " << e.message;
        if (e) {
            EXPECT_EQ(e.message.rfind(path + ": arquivo zip ", 0), 0u) << c.name << ": " << e.message;
        }
    }
}

} // namespace
