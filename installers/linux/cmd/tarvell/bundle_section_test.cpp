/*
 * Runs localizarBundle on copies of the test program's own ELF file: whole, cut at several
 * lengths, and with its header altered. The first test also goes through the process-wide mapping,
 * which reads the running program itself and not a copy.
 */
#include "bundle_data.h"
#include "bundle_section.h"

#include "comum/fd.h"
#include "comum/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The test program carries the placeholder bundle in the same section as an installer.
const std::string kPlaceholder = "placeholder\n";

std::string ownFile() {
    return readFile("/proc/self/exe").value;
}

// The temporary file loses its name at once and lives only as long as the descriptor, so nothing
// is left behind even when a check fails.
Result<FileRange> locate(const std::string& content) {
    char tmpl[] = "/tmp/qk-bundle-section-XXXXXX";
    UniqueFd fd(::mkstemp(tmpl));
    ::unlink(tmpl);
    EXPECT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
    return localizarBundle(fd.get());
}

TEST(BundleSection, FoundInACompleteFileAndMappedFromIt) {
    const std::string self = ownFile();
    auto range = locate(self);
    ASSERT_TRUE(range.ok()) << range.error.message;
    EXPECT_EQ(self.substr(range.value.offset, range.value.size), kPlaceholder);

    EXPECT_FALSE(verificarArquivoInstalador());
    auto bytes = bundleBytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kPlaceholder);
}

TEST(BundleSection, AFileCutShortAnywhereIsIncomplete) {
    const std::string self = ownFile();
    auto range = locate(self);
    ASSERT_TRUE(range.ok());
    struct Cut {
        const char* what;
        size_t length;
    };
    // The lengths stop the search at different stages: 10 bytes fail the first size check, while
    // 64 hold exactly one ELF header and fail once the tables are measured.
    const std::vector<Cut> cuts = {
        {"the last byte", self.size() - 1},
        {"inside the bundle", range.value.offset + range.value.size / 2},
        {"just before the bundle", range.value.offset},
        {"half of the file", self.size() / 2},
        {"only the ELF header", 64},
        {"less than the ELF header", 10},
        {"nothing", 0},
    };
    for (const auto& c : cuts) {
        auto r = locate(self.substr(0, c.length));
        EXPECT_FALSE(r.ok()) << c.what;
    }
}

TEST(BundleSection, AFileThatIsNoProgramIsRefused) {
    // Long enough to pass the size check, so the missing ELF magic is what refuses it.
    EXPECT_FALSE(locate(std::string(4096, 'x')).ok());
    std::string self = ownFile();
    self[4] = 1; // 32-bit class
    EXPECT_FALSE(locate(self).ok());
}

} // namespace
