/*
 * Checks the inventory parsing against fixture files written to a scratch directory, so that the
 * results do not depend on the machine running the tests. Each test writes the files it needs,
 * points InventoryFiles at them or at paths that were never created, and compares the collected
 * record. The last test is the exception: it uses the default paths and compares the processor
 * count with the affinity mask of the test process.
 */
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/system_inventory.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// A directory of fixture files, removed afterwards.
class FixtureDir {
  public:
    // EXPECT is used because googletest's ASSERT macros return without a value, which does not
    // compile in a function that returns a string.
    std::string file(const std::string& name, const std::string& content) {
        std::string p = joinPath(dir_.path(), name);
        EXPECT_FALSE(writeFile(p, content, 0644));
        return p;
    }
    // A path where nothing is written, so that reading it fails.
    std::string missing(const std::string& name) const { return joinPath(dir_.path(), name); }

  private:
    ScratchDir dir_{"qk-inventario-"};
};

} // namespace

// One file read with both keys. "VERSION" and "PRETTY_NAME" are there to show that similar keys
// are not mistaken for "VERSION_ID" and "NAME", and the comment line without "=" must be skipped.
TEST(InfoSistema, NameKeyDiffersBetweenInstallerAndAssistant) {
    FixtureDir dir;
    InventoryFiles files;
    files.osRelease = dir.file("os-release", "NAME=\"Fedora Linux\"\n"
                                             "VERSION=\"40 (Workstation Edition)\"\n"
                                             "ID=fedora\n"
                                             "VERSION_ID=40\n"
                                             "# comentário sem igual\n"
                                             "PRETTY_NAME=\"Fedora Linux 40\"\n");
    // The trailing newline must be gone from the collected kernel text.
    files.kernelRelease = dir.file("osrelease", "6.8.5-301.fc40.x86_64\n");

    infoSistema inst = coletarInfoSistema(osReleaseKeyInstalador, files);
    EXPECT_EQ(inst.Nome, "fedora");
    EXPECT_EQ(inst.Versao, "40");
    EXPECT_EQ(inst.Kernel, "6.8.5-301.fc40.x86_64");
    EXPECT_EQ(inst.Arch, "amd64");

    infoSistema assist = coletarInfoSistema(osReleaseKeyAssistente, files);
    EXPECT_EQ(assist.Nome, "Fedora Linux");
    EXPECT_EQ(assist.Versao, "40");
}

// Each row gives the whole os-release content and the name and version expected from it with the
// key "ID".
TEST(InfoSistema, OsReleaseParsingRules) {
    struct Case {
        std::string content;
        std::string nome;
        std::string versao;
    } cases[] = {
        {"ID=debian\nID=ubuntu\n", "ubuntu", ""},                     // the last occurrence wins
        {"ID=\"\"linux\"\"\nVERSION_ID=\"22.04\"", "linux", "22.04"}, // every quote at both ends goes
        {"ID=a=b\n", "a=b", ""},                                      // split at the first "="
        {" ID=espaco\nid=minusculo\nIDX=outro\n", "", ""},            // keys compared exactly
        {"ID='aspas simples'\n", "'aspas simples'", ""},              // only double quotes are stripped
        {"", "", ""},
    };
    for (const auto& c : cases) {
        // Rows share the same assertions, so a failure prints the content that caused it.
        SCOPED_TRACE(c.content);
        FixtureDir dir;
        InventoryFiles files;
        files.osRelease = dir.file("os-release", c.content);
        // Without this the default path would be read and the host's kernel would show up in the
        // result.
        files.kernelRelease = dir.missing("osrelease");
        infoSistema s = coletarInfoSistema(osReleaseKeyInstalador, files);
        EXPECT_EQ(s.Nome, c.nome);
        EXPECT_EQ(s.Versao, c.versao);
        EXPECT_EQ(s.Kernel, "");
    }
}

TEST(InfoSistema, MissingFilesLeaveOnlyTheArchitecture) {
    FixtureDir dir;
    // Members in declaration order: osRelease, kernelRelease, cpuInfo, memInfo.
    InventoryFiles files{dir.missing("a"), dir.missing("b"), dir.missing("c"), dir.missing("d")};
    infoSistema s = coletarInfoSistema(osReleaseKeyAssistente, files);
    EXPECT_EQ(s.Nome, "");
    EXPECT_EQ(s.Versao, "");
    EXPECT_EQ(s.Kernel, "");
    EXPECT_EQ(s.Arch, "amd64");

    infoHardware h = coletarInfoHardware(files);
    EXPECT_EQ(h.ModeloCPU, "");
    // No file means no value, which differs from the 0 of an unreadable number.
    EXPECT_FALSE(h.MemoriaMB.has_value());
    // The processor count does not come from a file and never falls below 1.
    EXPECT_GE(h.NucleosCPU, 1);
}

// The kB figure is divided by 1024 as an integer: 2047 gives 1 and 1023 gives 0. Fields are split
// at blanks, so "MemTotal:8192" is a single field and the "kB" after it is what gets parsed,
// giving 0.
TEST(InfoHardware, MemoryInMebibytesRoundedDown) {
    struct Case {
        std::string content;
        std::optional<std::int64_t> mb;
    } cases[] = {
        {"MemTotal:        8192 kB\nMemFree: 1 kB\n", 8},
        {"MemTotal: 2047 kB\n", 1},
        {"MemTotal: 1023 kB\n", 0},
        {"MemTotal:\t16318480 kB\n", 15936},
        {"MemFree: 5 kB\nMemTotal: 4096 kB\nMemTotal: 999999 kB\n", 4}, // the first MemTotal line
        {"MemTotal: muito kB\n", 0},                                    // unreadable number counts as 0
        {"MemTotal: 99999999999999999999999 kB\n", 0},
        {"MemTotal:\n", std::nullopt}, // fewer than two fields
        {"MemTotal:8192 kB\n", 0},     // the second field is "kB"
        {"MemFree: 1 kB\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        FixtureDir dir;
        InventoryFiles files;
        files.cpuInfo = dir.missing("cpuinfo");
        files.memInfo = dir.file("meminfo", c.content);
        EXPECT_EQ(coletarInfoHardware(files).MemoriaMB, c.mb);
    }
}

// The text after the first ": " is kept, so "a: b" survives whole. In the second row the first
// line has a colon with no space after it, so the model comes from the next line. "cpu model" does
// not match because the line must start with "model name".
TEST(InfoHardware, ProcessorModel) {
    struct Case {
        std::string content;
        std::string model;
    } cases[] = {
        {"processor\t: 0\nmodel name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz  \nmodel name\t: outro\n",
         "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"},
        {"model name\t:sem espaço\nmodel name\t: AMD Ryzen 5 5600X\n", "AMD Ryzen 5 5600X"},
        {"model name\n", ""},
        {"model name: a: b\n", "a: b"},
        {"cpu model\t: MIPS\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        FixtureDir dir;
        InventoryFiles files;
        files.cpuInfo = dir.file("cpuinfo", c.content);
        files.memInfo = dir.missing("meminfo");
        EXPECT_EQ(coletarInfoHardware(files).ModeloCPU, c.model);
    }
}

// Comparing with the mask instead of the machine's total keeps the test valid when the process is
// limited to some processors.
TEST(InfoHardware, ProcessorsAvailableToTheProcess) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(coletarInfoHardware().NucleosCPU, CPU_COUNT(&set));
}
