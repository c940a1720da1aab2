/*
 * Runs one table of texts through both isPlainVersion and PlainVersion::parse, so the two must
 * agree on each row, and an accepted text must come back unchanged.
 */
#include "comum/version_text.h"

#include <gtest/gtest.h>

TEST(IsPlainVersion, Table) {
    struct Case {
        std::string text;
        bool plain;
    };
    // The rows of 64 and 65 nines sit on either side of the length limit, and "+", "-" and "_" are
    // accepted after the first character.
    const Case cases[] = {
        {"4.5.1", true},
        {"4.6.0-rc.1+build_7", true},
        {"4.5.1-SNAPSHOT", true},
        {std::string(64, '9'), true},
        {std::string(65, '9'), false},
        {"", false},
        {".4.6.0", false},
        {"-4.6.0", false},
        {"4.6.0/../../x", false},
        {"..", false},
        {"4.6.0 ", false},
        {"4.6.0\n", false},
        {"4.6;0", false},
        {"4.6.0'", false},
        {"4.6.0%2f", false},
        {"4.6.0é", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPlainVersion(c.text), c.plain) << "\"" << c.text << "\"";
        auto parsed = PlainVersion::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.plain) << "\"" << c.text << "\"";
        if (parsed) {
            EXPECT_EQ(parsed->text(), c.text);
        }
    }
}
