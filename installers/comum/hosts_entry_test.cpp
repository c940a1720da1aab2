/*
 * Checks which lines are reported as naming the host and which ones map it. The two differ on
 * purpose: a comment or a longer name is reported, yet maps nothing.
 */
#include "comum/hosts_entry.h"

#include <gtest/gtest.h>

namespace {

const std::string kHost = "local.exemplo.com.br";

TEST(HostsEntry, OtherLinesNamingTheHostAreReported) {
    const std::string entry = hostsEntryLine(kHost);
    EXPECT_EQ(entry, "127.0.0.1\t" + kHost);
    // The installer's entry stands twice, once in the middle and once at the end without a new
    // line; both must be left out.
    const std::string text = "127.0.0.1 localhost\n"
                             "\n" +
                             entry + "\n10.0.0.5 " + kHost + "\n127.0.0.1 localhost " + kHost +
                             " outro\n# antigo: " + kHost + "\n10.0.0.6 my." + kHost + "\n127.0.0.1 " +
                             "LOCAL.EXEMPLO.COM.BR\n" + entry; // the last entry without its new line
    // The upper-case line is found because the search ignores case, and kept because only an exact
    // copy of the entry is removed.
    EXPECT_EQ(otherLinesNamingHost(text, kHost),
              (std::vector<std::string>{"10.0.0.5 " + kHost, "127.0.0.1 localhost " + kHost + " outro",
                                        "# antigo: " + kHost, "10.0.0.6 my." + kHost,
                                        "127.0.0.1 LOCAL.EXEMPLO.COM.BR"}));
    EXPECT_TRUE(otherLinesNamingHost("127.0.0.1 localhost\n" + entry + "\n", kHost).empty());
}

TEST(HostsEntry, AHostFieldAfterTheAddressMapsTheName) {
    struct Case {
        std::string line;
        bool maps;
    };
    // A name in the address position, after a "#" or with a character appended does not map.
    const Case cases[] = {
        {"10.0.0.5 " + kHost, true},
        {"  ::1\t\tlocalhost  " + kHost + "\t# ours", true},
        {"127.0.0.1 Local.Exemplo.COM.br", true},
        {kHost, false},
        {kHost + " 127.0.0.1", false},
        {"#10.0.0.5 " + kHost, false},
        {"10.0.0.5 x#" + kHost, false},
        {"10.0.0.5 " + kHost + "x", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lineMapsHost(c.line, kHost), c.maps) << c.line;
}

} // namespace
