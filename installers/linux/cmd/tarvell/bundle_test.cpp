#include "bundle.h"

#include "tar_fixture.h"

#include "comum/durable_write.h"
#include "comum/fd.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/testing/scratch_dir.h"
#include "comum/text.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

using namespace tar_fixture;

namespace {

std::vector<TarEntry> numberedFiles(int count) {
    std::vector<TarEntry> entries = {{"./", 'd', 0755, ""}};
    for (int i = 1; i < count; ++i)
        entries.push_back({"./f" + std::to_string(i), 'f', 0644, std::to_string(i)});
    return entries;
}

class ExtrairBundle : public testing::Test {
  protected:
    void SetUp() override { oldMask = ::umask(022); }
    void TearDown() override { ::umask(oldMask); }

    // Extracts and returns what went to standard error.
    std::string extract(const std::string& compressed, Error& err) {
        testing::internal::CaptureStderr();
        err = extrairBundleDe(bytesOf(compressed), target);
        return testing::internal::GetCapturedStderr();
    }
    std::string extractOk(const std::vector<TarEntry>& entries) {
        Error err;
        std::string progress = extract(zstdFrames(makeTar(entries)), err);
        EXPECT_FALSE(err) << err.message;
        return progress;
    }
    std::string in(const std::string& rel) { return target + "/" + rel; }

    ScratchDir scratch_{"qk-bundle-test-"};
    const std::string root = scratch_.path();
    const std::string target = root + "/target";
    mode_t oldMask = 0;
};

TEST_F(ExtrairBundle, ProgressEveryFiftyEntries) {
    EXPECT_EQ(extractOk(numberedFiles(49)), "\r  49 arquivos extraídos.      \n");
    EXPECT_EQ(extractOk(numberedFiles(50)), "\r  50 arquivos extraídos...\r  50 arquivos extraídos.      \n");
    EXPECT_EQ(extractOk(numberedFiles(101)),
              "\r  50 arquivos extraídos...\r  100 arquivos extraídos...\r  101 "
              "arquivos extraídos.      \n");
    EXPECT_EQ(readFile(in("f48")).value, "48");

    // Skipped kinds count too: 48 entries, a hard link and a FIFO.
    auto entries = numberedFiles(48);
    entries.push_back({"./hard", 'h', 0644, "./f1"});
    entries.push_back({"./fifo", 'p', 0644, ""});
    EXPECT_EQ(extractOk(entries), "\r  50 arquivos extraídos...\r  50 arquivos extraídos.      \n");
    EXPECT_FALSE(pathExistsNoFollow(in("hard")));
    EXPECT_FALSE(pathExistsNoFollow(in("fifo")));
}

TEST_F(ExtrairBundle, EmptyArchivePrintsNothing) {
    EXPECT_EQ(extractOk({}), "");
}

TEST_F(ExtrairBundle, SeveralFramesAndKinds) {
    std::vector<TarEntry> entries = {
        {"./", 'd', 0755, ""},
        {"./lib/", 'd', 0755, ""},
        {"./lib/kovant-signer-4.5.1.jar", 'f', 0644, std::string(300000, 'j')},
        {"./lib/.gitignore", 'f', 0775, "*.jar\n"},
        {"./bin/java", 'f', 0755, "#!/bin/sh\n"}, // parent not in the archive: made 0755
        {"./legal/java.desktop/", 'd', 0755, ""},
        {"./legal/java.desktop/LICENSE", 'l', 0777, "../java.base/LICENSE"}, // link text kept as it is
        {"./.DirIcon", 'l', 0777, "kovant-signer.png"},
    };
    Error err;
    extract(zstdFrames(makeTar(entries), 3), err);
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(readFile(in("lib/kovant-signer-4.5.1.jar")).value, std::string(300000, 'j'));
    EXPECT_EQ(modeOf(in("lib/kovant-signer-4.5.1.jar")), 0644u);
    EXPECT_EQ(modeOf(in("lib/.gitignore")), 0755u); // files get the mode through the umask
    EXPECT_EQ(modeOf(in("bin/java")), 0755u);
    EXPECT_EQ(modeOf(in("bin")), 0755u);
    EXPECT_EQ(linkText(in("legal/java.desktop/LICENSE")), "../java.base/LICENSE");
    EXPECT_EQ(linkText(in(".DirIcon")), "kovant-signer.png");

    // Again over the result: files and links are replaced, a changed mode with them.
    ::chmod(in("bin/java").c_str(), 0600);
    extract(zstdFrames(makeTar(entries)), err);
    ASSERT_FALSE(err) << err.message;
    EXPECT_EQ(modeOf(in("bin/java")), 0755u);
    EXPECT_EQ(linkText(in(".DirIcon")), "kovant-signer.png");
}

// The decoder runs ahead of the reader on a thread of its own: a reader given up after its first entry
// (the hand-over takes two files and stops) must stop it, not wait for it to finish or leave it running.
TEST(BundleReaderThread, AReaderGivenUpHalfwayStopsItsDecoder) {
    std::vector<TarEntry> entries = {{"./", 'd', 0755, ""}};
    for (int i = 0; i < 16; ++i) // far more than the decoder may hold ready
        entries.push_back({"./f" + std::to_string(i), 'f', 0644, std::string(1 << 20, 'a' + i % 26)});
    const std::string compressed = zstdFrames(makeTar(entries), 4);
    for (int round = 0; round < 20; ++round) {
        BundleReader reader(bytesOf(compressed));
        ASSERT_FALSE(reader.openError());
        BundleEntry e;
        Error err;
        ASSERT_EQ(reader.next(e, err), BundleReader::Step::Entry) << err.message;
        ASSERT_EQ(reader.next(e, err), BundleReader::Step::Entry) << err.message;
        EXPECT_EQ(e.name, "./f0");
    }
}

TEST_F(ExtrairBundle, NamesStayInsideTheTarget) {
    std::vector<TarEntry> entries = {
        {"./../../etc/passwd", 'f', 0644, "p"},
        {"../fora", 'f', 0644, "a"},
        {"/absoluto/b", 'f', 0644, "b"},
        {"a/../../../c", 'f', 0644, "c"},
        {"./x//y/./z", 'f', 0644, "z"},
        {"../../d/", 'd', 0755, ""},
        {"../../../ln", 'l', 0777, "../../../../etc"},
    };
    extractOk(entries);
    EXPECT_EQ(readFile(in("etc/passwd")).value, "p");
    EXPECT_EQ(readFile(in("fora")).value, "a");
    EXPECT_EQ(readFile(in("absoluto/b")).value, "b");
    EXPECT_EQ(readFile(in("c")).value, "c");
    EXPECT_EQ(readFile(in("x/y/z")).value, "z");
    EXPECT_TRUE(isDirectory(in("d")));
    EXPECT_EQ(linkText(in("ln")), "../../../../etc");
    EXPECT_EQ(listDirectory(root).value, std::vector<std::string>{"target"}); // nothing beside the target
}

TEST_F(ExtrairBundle, DirectoryModes) {
    ASSERT_FALSE(makeDirs(in("existente"), 0700));
    ::chmod(in("existente").c_str(), 0700);
    extractOk({
        {"./privado/", 'd', 0700, ""},
        {"./grupo/", 'd', 0775, ""},
        {"./existente/", 'd', 0755, ""},
        {"./a/b/c/", 'd', 0750, ""},
    });
    EXPECT_EQ(modeOf(in("privado")), 0755u);
    EXPECT_EQ(modeOf(in("grupo")), 0775u);     // kept, whatever the umask
    EXPECT_EQ(modeOf(in("existente")), 0700u); // a directory that exists keeps its mode
    EXPECT_EQ(modeOf(in("a/b/c")), 0755u);
    EXPECT_EQ(modeOf(in("a")), 0755u);
}

TEST_F(ExtrairBundle, DirectoryWhereALinkGoes) {
    ASSERT_FALSE(makeDirs(in("cheio"), 0755));
    ASSERT_FALSE(writeFile(in("cheio/dentro"), "x", 0644));
    ASSERT_FALSE(makeDirs(in("vazio"), 0755));
    std::string progress = extractOk({
        {"./cheio", 'l', 0777, "alvo"},
        {"./vazio", 'l', 0777, "alvo"},
        {"./depois", 'f', 0644, "d"},
    });
    EXPECT_EQ(progress, "\r  3 arquivos extraídos.      \n");
    EXPECT_TRUE(isDirectory(in("cheio"))); // stays, with its content; the extraction goes on
    EXPECT_EQ(readFile(in("cheio/dentro")).value, "x");
    EXPECT_EQ(linkText(in("vazio")), "alvo");
    EXPECT_EQ(readFile(in("depois")).value, "d");
}

TEST_F(ExtrairBundle, ReplacesARunningProgram) {
    ASSERT_FALSE(makeDirs(target, 0755));
    std::string prog = in("quilmar-kovant");
    ASSERT_FALSE(writeFile(prog, readFile("/bin/sleep").value, 0755));
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(prog.c_str(), "quilmar-kovant", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Running: writing the file in place would fail with "Text file busy".
    for (int i = 0; i < 100 && readFile("/proc/" + std::to_string(pid) + "/comm").value != "quilmar-kovant\n";
         ++i)
        ::usleep(20000);
    extractOk({{"./quilmar-kovant", 'f', 0755, "#!/bin/sh\necho novo\n"}});
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(readFile(prog).value, "#!/bin/sh\necho novo\n");
    EXPECT_EQ(modeOf(prog), 0755u);
}

TEST_F(ExtrairBundle, DamagedStreams) {
    std::string tar = makeTar(numberedFiles(60));
    std::string good = zstdFrames(tar);

    // A broken header inside the archive: the mode field of the seventh entry (a directory, then files
    // of one header and one data block each).
    std::string badHeader = tar;
    badHeader[512 + 1024 * 5 + 100] ^= 0x55;
    // The checksum of the frame (its last four bytes).
    std::string badChecksum = good;
    badChecksum[badChecksum.size() - 2] ^= 0x01;
    // The same archive in a frame that carries no checksum, and cut just before its checksum.
    auto uncheckedFrame = [](const std::string& data) {
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        std::string out(ZSTD_compressBound(data.size()), '\0');
        out.resize(ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size()));
        ZSTD_freeCCtx(cctx);
        return out;
    };
    const std::string unchecked = uncheckedFrame(tar);
    // Several frames, the last of which carries no checksum.
    const size_t half = tar.size() / 2;
    const std::string laterUnchecked = zstdFrames(tar.substr(0, half)) + uncheckedFrame(tar.substr(half));

    struct Case {
        std::string name;
        std::string bytes;
        std::string prefix;
    };
    const Case cases[] = {
        {"cabeçalho", zstdFrames(badHeader), "erro ao ler bundle: "},
        {"checksum", badChecksum, "erro ao ler bundle: zstd: "},
        {"truncado", good.substr(0, good.size() - 20), "erro ao ler bundle: zstd: "},
        {"sem soma", unchecked, "erro ao ler bundle: zstd: o bundle não tem soma de verificação"},
        {"sem os bytes da soma", good.substr(0, good.size() - 4), "erro ao ler bundle: zstd: "},
        {"sem zstd", tar, "erro ao ler bundle: zstd: "},
        {"vazio", "", "erro ao ler bundle: zstd: "},
        {"lixo no fim", good + "lixo", "erro ao ler bundle: zstd: "},
    };
    for (const auto& c : cases) {
        Error err;
        extract(c.bytes, err);
        EXPECT_EQ(err.message.rfind(c.prefix, 0), 0u) << c.name << ": " << err.message;
    }

    // The frame without a checksum starts inside an entry: the copy of that entry fails.
    Error later;
    extract(laterUnchecked, later);
    EXPECT_EQ(later.message, "zstd: o bundle não tem soma de verificação (content checksum)");

    // Cut inside a file's content: the copy fails with the decoder's own message.
    std::string big;
    for (long long i = 0; big.size() < 2000000; ++i)
        big += std::to_string(i * 7919 % 1000003) + ",";
    std::string bigStream = zstdFrames(makeTar({{"./grande", 'f', 0644, big}}));
    Error err;
    extract(bigStream.substr(0, bigStream.size() / 2), err);
    EXPECT_EQ(err.message.rfind("zstd: ", 0), 0u) << err.message;
    EXPECT_TRUE(pathExists(in("grande"))); // what was written before the error stays
}

TEST_F(ExtrairBundle, FromAFileMappingWhosePagesAreReleased) {
    // Incompressible content, so that more than one release step of input goes by.
    std::string noise(12 << 20, '\0');
    uint64_t x = 88172645463325252ull;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
    }
    std::string compressed = zstdFrames(makeTar({{"./", 'd', 0755, ""}, {"./ruido", 'f', 0644, noise}}));
    std::string file = root + "/bundle.tar.zst";
    ASSERT_FALSE(writeFile(file, compressed, 0644));
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    void* p = ::mmap(nullptr, compressed.size(), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    ASSERT_NE(p, MAP_FAILED);
    std::span<const unsigned char> bytes(static_cast<const unsigned char*>(p), compressed.size());

    testing::internal::CaptureStderr();
    Error err = extrairBundleDe(bytes, target, InputPages::Release);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(err) << err.message;
    EXPECT_TRUE(readFile(in("ruido")).value == noise);
    // The mapping still reads as the file does: released pages come back from it.
    EXPECT_EQ(std::memcmp(p, compressed.data(), compressed.size()), 0);
    ::munmap(p, compressed.size());
}

TEST(Copiador, CopiesAndReportsErrors) {
    const ScratchDir scratch("qk-copiador-test-");
    const std::string& dir = scratch.path();
    mode_t oldMask = ::umask(022);
    ASSERT_FALSE(writeFile(dir + "/origem", "novo", 0600));

    EXPECT_FALSE(copiador(dir + "/origem", dir + "/criado"));
    EXPECT_EQ(readFile(dir + "/criado").value, "novo");
    EXPECT_EQ(modeOf(dir + "/criado"), 0644u);

    ASSERT_FALSE(writeFile(dir + "/existente", "antigo e mais longo", 0755));
    EXPECT_FALSE(copiador(dir + "/origem", dir + "/existente"));
    EXPECT_EQ(readFile(dir + "/existente").value, "novo");
    EXPECT_EQ(modeOf(dir + "/existente"), 0644u); // replaced whole, with the mode of an entry

    EXPECT_TRUE(copiador(dir + "/nao-existe", dir + "/existente"));
    EXPECT_EQ(readFile(dir + "/existente").value, "novo");
    EXPECT_TRUE(copiador(dir + "/origem", dir + "/sem/pasta"));
    EXPECT_FALSE(pathExists(dir + "/sem"));

    ::umask(oldMask);
}

} // namespace
