/*
 * Runs the installer copy against real files in a scratch directory and compares the directory
 * listing and file contents afterwards. The cases cover a completed copy, a copy whose source is
 * missing and a copy destroyed before it gets its name. An Error converts to true on failure, so
 * ASSERT_FALSE on a call means that it succeeded.
 */
#include "kept_installer.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

TEST(KeptInstaller, OneFileIsKeptAndAnEarlierVersionsGoes) {
    ScratchDir scratch("kept-installer-");
    const std::string source = scratch.path() + "/origem.bin";
    const std::string dir = scratch.path() + "/tool/instalador";
    ASSERT_FALSE(writeFile(source, std::string(100000, 'n'), 0755));
    ASSERT_FALSE(makeDirs(dir, 0755));
    ASSERT_FALSE(writeFile(dir + "/Quilmar-Kovant-4.5.1-Linux-x86_64.bin", "antigo", 0644));
    // The leading dot keeps this name from matching the installer prefix, so only the temporary
    // prefix marks it as stale; it needs no process number at its end.
    ASSERT_FALSE(writeFile(dir + "/.guardando-Quilmar-Kovant-4.5.0-Linux-x86_64.bin", "interrompido", 0600));
    ASSERT_FALSE(writeFile(dir + "/LEIA-ME", "de outra pessoa", 0644));

    const std::string name = "Quilmar-Kovant-4.6.0-Linux-x86_64.bin";
    ASSERT_FALSE(guardarInstalador(source, dir, name));
    EXPECT_EQ(listDirectory(dir).value, (std::vector<std::string>{"LEIA-ME", name}));
    EXPECT_EQ(readFile(dir + "/" + name).value, std::string(100000, 'n'));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/" + name).c_str(), &st), 0);
    // The source was written 0755, so 0644 here shows that the copy does not inherit the source's
    // mode.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // The same version again (a reinstallation) replaces it in place.
    ASSERT_FALSE(writeFile(source, "reconstruído", 0755));
    // The name is already taken, so the rename replaces the file, and the clean-up skips it
    // because it equals the kept name.
    ASSERT_FALSE(guardarInstalador(source, dir, name));
    EXPECT_EQ(readFile(dir + "/" + name).value, "reconstruído");
    EXPECT_FALSE(scratch.remove());
}

TEST(KeptInstaller, AMissingSourceLeavesTheKeptFileAsItWas) {
    ScratchDir scratch("kept-installer-");
    const std::string dir = scratch.path() + "/instalador";
    ASSERT_FALSE(makeDirs(dir, 0755));
    ASSERT_FALSE(writeFile(dir + "/Quilmar-Kovant-4.5.1-Linux-x86_64.bin", "antigo", 0644));
    Error e = guardarInstalador(scratch.path() + "/nada.bin", dir, "Quilmar-Kovant-4.6.0-Linux-x86_64.bin");
    // The constructor succeeds here: the open fails inside the copy, and guardar hands on that
    // error before it renames or deletes anything.
    EXPECT_EQ(e.message, "open " + scratch.path() + "/nada.bin: No such file or directory");
    EXPECT_EQ(listDirectory(dir).value, (std::vector<std::string>{"Quilmar-Kovant-4.5.1-Linux-x86_64.bin"}));
    EXPECT_FALSE(scratch.remove());
}

// The copy is made while the tree is unpacked; an installation that fails keeps the earlier kept file and
// leaves no copy behind.
TEST(KeptInstaller, ACopyNeverNamedLeavesNothing) {
    ScratchDir scratch("kept-installer-");
    const std::string source = scratch.path() + "/origem.bin";
    const std::string dir = scratch.path() + "/instalador";
    ASSERT_FALSE(writeFile(source, std::string(3 << 20, 'n'), 0755));
    ASSERT_FALSE(makeDirs(dir, 0755));
    ASSERT_FALSE(writeFile(dir + "/Quilmar-Kovant-4.5.1-Linux-x86_64.bin", "antigo", 0644));
    { InstaladorGuardado copia(source, dir, "Quilmar-Kovant-4.6.0-Linux-x86_64.bin"); }
    // The destructor has waited for the 3 MiB copy (3 << 20 bytes) and deleted it, so the listing
    // cannot race with the thread.
    EXPECT_EQ(listDirectory(dir).value, (std::vector<std::string>{"Quilmar-Kovant-4.5.1-Linux-x86_64.bin"}));
    EXPECT_EQ(readFile(dir + "/Quilmar-Kovant-4.5.1-Linux-x86_64.bin").value, "antigo");
    EXPECT_FALSE(scratch.remove());
}

} // namespace
