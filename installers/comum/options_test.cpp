/*
 * Pins down the option syntax by running small argument lists through a sample set with one flag
 * and two text options. Tables of cases cover accepted forms, the point where parsing stops, and
 * refused input; the last test compares the usage text byte for byte. Only parseOptions and
 * usageText are exercised, as neither of them ends the process.
 */
#include "comum/options.h"

#include <gtest/gtest.h>

namespace {

// The definitions are deliberately not in alphabetical order, so the usage test can notice a
// missing sort. One text option has a default and the other has none, which covers both ways of
// listing them.
OptionSet sampleSet() {
    return OptionSet{
        "prog",
        {
            {"verbose", OptionKind::Flag, "false", "Mais detalhes"},
            {"name", OptionKind::Text, "Quilmar Kovant", "Nome"},
            {"out", OptionKind::Text, "", "Saída"},
        },
    };
}

ParsedOptions parse(std::vector<std::string> args) {
    return parseOptions(sampleSet(), args);
}

} // namespace

// An option that was not given must read as its default, and an empty argument list is not an
// error.
TEST(Options, DefaultsWithoutArguments) {
    auto p = parse({});
    EXPECT_EQ(p.outcome, ParseOutcome::Ok);
    EXPECT_FALSE(p.flag("verbose"));
    EXPECT_EQ(p.text("name"), "Quilmar Kovant");
    EXPECT_EQ(p.text("out"), "");
    EXPECT_TRUE(p.rest.empty());
}

// Each row must be consumed completely, so an argument wrongly taken for a non-option shows up as
// a non-empty rest.
TEST(Options, ValueForms) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        bool verbose;
    };
    const Case cases[] = {
        {{"-out=a"}, "a", false},
        {{"--out=a"}, "a", false},
        {{"-out", "a"}, "a", false},
        {{"--out", "a"}, "a", false},
        {{"--out", "-verbose"}, "-verbose", false}, // the next argument is the value, whatever it is
        {{"--out="}, "", false},
        {{"--out=x=y"}, "x=y", false},
        {{"-verbose"}, "", true},
        {{"--verbose"}, "", true},
        {{"--verbose=true"}, "", true},
        {{"--verbose=false"}, "", false},
        {{"-verbose=1"}, "", true},
        {{"-verbose=T"}, "", true},
        {{"-verbose=0"}, "", false},
        {{"-verbose", "-verbose=false"}, "", false}, // the last one counts
        {{"-out=a", "--out", "b"}, "b", false},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_EQ(p.outcome, ParseOutcome::Ok) << p.errorLine;
        EXPECT_EQ(p.text("out"), c.out);
        EXPECT_EQ(p.flag("verbose"), c.verbose);
        EXPECT_TRUE(p.rest.empty());
    }
}

// Once parsing stops, later arguments are passed on untouched, even if they look like options. In
// {"-verbose", "--", "--", "x"} the first "--" is swallowed as the terminator and the second stays
// in rest as plain data.
TEST(Options, StopsAtTheFirstNonOption) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> rest;
        bool verbose;
    };
    const Case cases[] = {
        {{"arquivo", "-verbose"}, {"arquivo", "-verbose"}, false},
        {{"-verbose", "arquivo", "--out=x"}, {"arquivo", "--out=x"}, true},
        {{"-verbose", "false"}, {"false"}, true}, // a yes/no option takes no next argument
        {{"--", "-verbose"}, {"-verbose"}, false},
        {{"-verbose", "--", "--", "x"}, {"--", "x"}, true},
        {{"-", "-verbose"}, {"-", "-verbose"}, false},
        {{"", "-verbose"}, {"", "-verbose"}, false},
    };
    for (const auto& c : cases) {
        auto p = parse(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        ASSERT_EQ(p.outcome, ParseOutcome::Ok) << p.errorLine;
        EXPECT_EQ(p.rest, c.rest);
        EXPECT_EQ(p.flag("verbose"), c.verbose);
    }
}

TEST(Options, HelpAndBadOptions) {
    // The undefined "-nada" comes after the help option and must not turn the outcome into Bad,
    // because parsing ends at the help request.
    for (auto arg : {"-h", "--h", "-help", "--help", "-h=1"})
        EXPECT_EQ(parse({"-verbose", arg, "-nada"}).outcome, ParseOutcome::Help) << arg;

    // Covers the separate ways to fail: an undefined name, a flag value outside the accepted
    // spellings (the empty one included), a text option at the end with no value, and malformed
    // dashes or a missing name.
    const std::vector<std::string> bad[] = {
        {"-nada"},      {"--nada=1"}, {"-verbose=sim"}, {"-verbose="}, {"--out"}, {"-verbose", "--out"},
        {"---verbose"}, {"-=x"},      {"--=x"},
    };
    for (const auto& args : bad) {
        auto p = parse(args);
        EXPECT_EQ(p.outcome, ParseOutcome::Bad) << testing::PrintToString(args);
        EXPECT_FALSE(p.errorLine.empty());
        // The caller prints this text as one line and adds the line break itself, so the message
        // must not contain one.
        EXPECT_EQ(p.errorLine.find('\n'), std::string::npos);
    }
    // The message must name the offending option, or the user couldn't tell which of several was
    // refused.
    EXPECT_NE(parse({"-nada"}).errorLine.find("-nada"), std::string::npos);
}

TEST(Options, UsageListing) {
    // Alphabetical; "string" after text options; four spaces and a tab before the help; the default of a
    // text option when it is not empty.
    EXPECT_EQ(usageText(sampleSet()), "Uso: prog [opções]\n"
                                      "\n"
                                      "  -name string\n"
                                      "    \tNome (default \"Quilmar Kovant\")\n"
                                      "  -out string\n"
                                      "    \tSaída\n"
                                      "  -verbose\n"
                                      "    \tMais detalhes\n");
}
