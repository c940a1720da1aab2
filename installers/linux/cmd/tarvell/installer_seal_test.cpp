/*
 * Tests the installer's seal and the bundle's version frame. The seal cases run the build's own
 * sealing script on a made-up program, then damage the result in memory and check which message
 * verificarSelo gives. The bundle case builds a version frame followed by compressed archive
 * frames and shows that the version can be read while size calculation and unpacking pass over
 * that frame.
 */
#include "installer_seal.h"

#include "bundle.h"
#include "comum/durable_write.h"
#include "comum/fd.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/testing/scratch_dir.h"
#include "tar_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>

using namespace tar_fixture;

namespace {

// QK_TEST_SOURCE_DIR has to be defined by the build. Running the real script keeps the layout it
// writes and the one the program reads in step.
const std::string kSealScript = std::string(QK_TEST_SOURCE_DIR) + "/cmake/seal-installer.sh";

class Selo : public testing::Test {
  protected:
    // Seals `content` with the build's own script; returns the sealed bytes.
    std::string sealed(const std::string& content, const std::string& version) {
        // The script changes the file in place, so the sealed bytes are read back from the same
        // path. `check` overwrites that file too, which is why the tests keep their good copy in
        // memory.
        EXPECT_FALSE(writeFile(file, content, 0755));
        ProcessSpec request;
        request.argv = {kSealScript, file, version};
        request.err = Stream::Capture;
        ProcessResult r = runProcess(request);
        EXPECT_TRUE(r.success()) << r.describe() << r.err;
        return readFile(file).value;
    }
    Error check(const std::string& bytes, const std::string& version) {
        EXPECT_FALSE(writeFile(file, bytes, 0755));
        UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        return verificarSelo(fd.get(), version);
    }

    // Comes before `file`, whose initialiser needs its path.
    ScratchDir scratch_{"qk-seal-test-"};
    const std::string file = scratch_.path() + "/instalador";
};

TEST_F(Selo, AnyChangedByteOrAnotherVersionIsRefused) {
    std::string program;
    // Makes some 300,000 bytes of varied digits, the same on every run, so that a failure can be
    // repeated.
    for (int i = 0; program.size() < 300000; ++i)
        program += std::to_string(i * 7919 % 1000003);
    const std::string good = sealed(program, "4.6.0");
    ASSERT_EQ(good.size(), program.size() + seloTamanho);
    EXPECT_EQ(check(good, "4.6.0").message, "");
    // Sealed again, the seal is replaced, not stacked.
    EXPECT_EQ(sealed(good, "4.6.0"), good);

    // Inverts a single bit in a copy, the smallest damage the seal has to notice.
    auto flipped = [&](size_t at) {
        std::string b = good;
        b[at] ^= 0x10;
        return b;
    };
    const size_t seal = program.size();
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"primeiro byte", flipped(0), "o conteúdo não confere com o selo"},
        {"meio do programa", flipped(program.size() / 2), "o conteúdo não confere com o selo"},
        {"último byte do programa", flipped(seal - 1), "o conteúdo não confere com o selo"},
        {"versão do selo", flipped(seal), "o conteúdo não confere com o selo"},
        {"hash", flipped(seal + seloTamanhoVersao), "o conteúdo não confere com o selo"},
        {"marca", flipped(good.size() - 1), "selo ausente"},
        {"cortado", good.substr(0, good.size() - 1), "selo ausente"},
        {"sem selo", program, "selo ausente"},
        {"curto demais", std::string(seloMarca), "selo ausente"},
    };
    // The messages follow the order of the checks. A damaged mark, a missing byte or a file
    // shorter than the seal is reported as no seal at all. A changed version field is reported as
    // damaged content, because the hash covers it and is compared before the version.
    for (const auto& c : cases)
        EXPECT_EQ(check(c.bytes, "4.6.0").message, c.message) << c.name;
    // The seal is intact here, so the check gets as far as the versions.
    EXPECT_EQ(check(good, "4.5.1").message, "selo da versão 4.6.0, programa da versão 4.5.1");
}

// A bundle as the build assembles it: its version in a skippable frame, then the compressed archive.
std::string versionFrame(const std::string& text) {
    // The magic number 0x184D2A50 with its lowest byte first, as Zstandard stores it.
    std::string out = "\x50\x2a\x4d\x18";
    // The length follows in four bytes, lowest first: a text of 27 bytes gives 1b 00 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>(text.size() >> shift & 0xff);
    return out + text;
}

TEST(VersaoDoBundle, ReadFromItsFirstFrameWhichTheReaderPassesOver) {
    const std::string tar = makeTar({{"./", 'd', 0755, ""}, {"./a", 'f', 0644, "conteúdo"}});
    // Several frames, as the build makes them: the unpacked size is the sum of theirs.
    const std::string bundle = versionFrame("quilmar-kovant-bundle 4.6.0") + zstdFrames(tar, 3);
    EXPECT_EQ(versaoDoBundle(bytesOf(bundle)), "4.6.0");
    EXPECT_EQ(tamanhoDescompactado(bytesOf(bundle)), tar.size());
    // One frame that does not record its size makes the whole unknown, as does a cut frame.
    ZSTD_CCtx* c = ZSTD_createCCtx();
    // With this flag off the frame header leaves out the unpacked size, so the total cannot be
    // added up from the headers.
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    // Starts at the largest size the compressed data can need, then shrinks to what was actually
    // written.
    std::string sizeless(ZSTD_compressBound(tar.size()), '\0');
    sizeless.resize(ZSTD_compress2(c, sizeless.data(), sizeless.size(), tar.data(), tar.size()));
    ZSTD_freeCCtx(c);
    EXPECT_EQ(tamanhoDescompactado(bytesOf(zstdFrames(tar) + sizeless)), std::nullopt);
    EXPECT_EQ(tamanhoDescompactado(bytesOf(bundle.substr(0, bundle.size() - 1))), std::nullopt);

    const ScratchDir scratch("qk-bundle-version-test-");
    testing::internal::CaptureStderr();
    // Unpacks the bundle with its version frame still in front: the file comes out intact only if
    // the reader skips that frame.
    Error err = extrairBundleDe(bytesOf(bundle), scratch.path());
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(err.message, "");
    EXPECT_EQ(readFile(scratch.path() + "/a").value, "conteúdo");

    // In turn: no skippable frame at the start, a frame without the expected tag, a frame cut to
    // 20 bytes (12 of text where its header claims 27), and no bytes at all.
    for (const std::string& none : {zstdFrames(tar), versionFrame("outra coisa") + zstdFrames(tar),
                                    versionFrame("quilmar-kovant-bundle 4.6.0").substr(0, 20), std::string()})
        EXPECT_EQ(versaoDoBundle(bytesOf(none)), "");
}

} // namespace
