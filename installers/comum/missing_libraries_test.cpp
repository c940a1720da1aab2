/*
 * Tests the parsing of the loader's listing on fixed text, then the real query against programs on
 * disk. The second part needs a working /bin/sh and a writable scratch directory.
 */
#include "comum/missing_libraries.h"

#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

TEST(MissingLibraries, NamesTheNotFoundLinesOfTheLoaderListing) {
    // Mixes the line forms of a real listing: no arrow, a resolved path and "not found". Only the
    // last form counts, and the leading tab must not end up in the name.
    const char* listing = "\tlinux-vdso.so.1 (0x00007ffd5b7e6000)\n"
                          "\tlibgtk-3.so.0 => not found\n"
                          "\tlibm.so.6 => /lib/x86_64-linux-gnu/libm.so.6 (0x00007f2a1c000000)\n"
                          "\tlibgdk-3.so.0 => not found\n"
                          "\t/lib64/ld-linux-x86-64.so.2 (0x00007f2a1c400000)\n";
    EXPECT_EQ(notFoundInLoaderListing(listing), (std::vector<std::string>{"libgtk-3.so.0", "libgdk-3.so.0"}));
    EXPECT_TRUE(notFoundInLoaderListing("").empty());
}

TEST(MissingLibraries, AskTheLoaderAndNeverRunTheFile) {
    // A program whose libraries all resolve.
    EXPECT_TRUE(missingLibraries("/bin/sh").empty());
    // Neither a missing file nor a script (which the loader refuses rather than runs) counts as a
    // missing library.
    EXPECT_TRUE(missingLibraries("/nonexistent/relvane").empty());
    const ScratchDir dir("qk-missing-libs-");
    const std::string script = dir.path() + "/relvane";
    // The script would create this file if it ran, so its absence is the proof that the loader
    // refused it.
    const std::string mark = dir.path() + "/ran";
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "#!/bin/sh\ntouch '%s'\n", mark.c_str());
    std::fclose(f);
    ::chmod(script.c_str(), 0755);
    // An empty result alone can't tell a refused script from one that ran and printed nothing,
    // hence the check of the mark that follows.
    EXPECT_TRUE(missingLibraries(script).empty());
    EXPECT_NE(::access(mark.c_str(), F_OK), 0) << "the script was run";
}
