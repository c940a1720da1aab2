/*
 * Runs loadTermsText over a table of paths in a scratch directory, from a missing file and a pipe
 * to bytes that are not UTF-8.
 */
#include "terms_text.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(TermsText, WhatCountsAsTermsAndHowTheyShow) {
    const ScratchDir scratch("terms-text-");
    const std::string& dir = scratch.path();
    // Writes the file and returns its path, so a table row creates its own input.
    auto file = [&](const std::string& name, const std::string& content) {
        EXPECT_FALSE(writeFile(dir + "/" + name, content, 0644));
        return dir + "/" + name;
    };
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    // U+FFFD in UTF-8, expected once for each bad byte: "\xFF\xFE" gives two.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string path, terms;
    };
    // The "big" row is one byte over the limit, 1048577 bytes.
    const Case cases[] = {
        {"", ""},
        {dir + "/missing", ""},
        {file("empty", ""), ""},
        {file("blank", " \n\t\n"), ""},
        {dir + "/fifo", ""}, // returns at once, no writer needed
        {file("big", std::string(termsSizeLimit + 1, 'x')), ""},
        {file("latin1", "# Termo\n\nVers\xE3o"), "# Termo\n\nVers" + r + "o"},
        {file("only-bad-bytes", "\xFF\xFE"), r + r},
        {file("ok", "# Termo de Uso\n"), "# Termo de Uso\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadTermsText(c.path), c.terms) << c.path;
}

} // namespace
