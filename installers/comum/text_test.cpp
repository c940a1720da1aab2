/*
 * Checks validUtf8 against a table of inputs and expected outputs: well-formed text comes back
 * unchanged, and each rejected byte turns into its own U+FFFD.
 */
#include "comum/text.h"

#include <gtest/gtest.h>

namespace {

TEST(ValidUtf8, ReplacesWhatIsNotWellFormed) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    };
    // The NUL case states its length, 3, because a plain literal would end at the NUL.
    const Case cases[] = {
        {"Termo de Uso — versão 4.6.0 😀", "Termo de Uso — versão 4.6.0 😀"},
        {"vers\xE3o (Latin-1)", "vers" + r + "o (Latin-1)"},
        {std::string("a\0b", 3), "a" + r + "b"},
        {"\xC0\xAF", r + r},                 // overlong "/"
        {"\xED\xA0\x80", r + r + r},         // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
        {"fim cortado \xE2\x82", "fim cortado " + r + r},
        {"\xFF\xFE\xFD", r + r + r},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

} // namespace
