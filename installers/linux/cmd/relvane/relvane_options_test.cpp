/*
 * Checks how the command line becomes the assistant's options: which telemetry address wins, and
 * how flags in several spellings reach their fields. The first test calls the address choice
 * directly with table rows; the second goes the whole way from the option set through the parser
 * to the filled options.
 */
#include "relvane_options.h"

#include "quilmar_settings.h"

#include <gtest/gtest.h>

TEST(RelvaneOptions, TelemetryURLFlagWinsEnvironmentAppliesOnlyToTheDefault) {
    // Used as the flag's value, this stands for a flag that was not given: the second test shows
    // that an absent telemetry flag yields this same address.
    const std::string builtIn(settings::telemetryEndpointURL);
    struct Case {
        std::string flag;
        // Null is an unset variable, as getenv reports it; an empty one must give the same result.
        const char* env;
        std::string url;
        std::string log;
    } cases[] = {
        {builtIn, nullptr, builtIn, ""},
        {builtIn, "", builtIn, ""},
        {builtIn, "http://env/t", "http://env/t", "telemetria: URL sobrescrita via env para http://env/t"},
        {"http://flag/t", "http://env/t", "http://flag/t",
         "telemetria: URL sobrescrita via flag para http://flag/t"},
    };
    for (const auto& c : cases) {
        TelemetryChoice t = chooseTelemetryURL(c.flag, c.env);
        EXPECT_EQ(t.url, c.url) << c.flag;
        EXPECT_EQ(t.logLine, c.log) << c.flag;
    }
}

TEST(RelvaneOptions, ThirteenFlagsParsedWithTheirHelpTexts) {
    OptionSet set = relvaneOptionSet("relvane");
    ASSERT_EQ(set.defs.size(), 13u);
    std::string usage = usageText(set);
    EXPECT_NE(usage.find("URL de download do novo  (modo autônomo)"), std::string::npos);
    EXPECT_NE(usage.find("Diretório onde salvar o  baixado"), std::string::npos);
    EXPECT_NE(usage.find("Caminho do  a instalar (obrigatório em --installation-mode)"), std::string::npos);

    // The spellings are mixed on purpose: one dash or two, a value after "=" or as the next
    // argument, and "--current-version=" for an explicitly empty value.
    ParsedOptions p = parseOptions(set, {"--installation-mode", "--new-version=4.5.1",
                                         "--current-version=", "--source-=/x/a.bin", "-installer-path",
                                         "/x/a.bin", "-terms-file=t.md"});
    ASSERT_EQ(p.outcome, ParseOutcome::Ok);
    RelvaneOptions o = relvaneOptionsFrom(p);
    EXPECT_TRUE(o.installationMode);
    EXPECT_EQ(o.newVersion, "4.5.1");
    EXPECT_EQ(o.currentVersion, "");
    EXPECT_EQ(o.source, "/x/a.bin");
    EXPECT_EQ(o.installerPath, "/x/a.bin");
    EXPECT_EQ(o.termsFile, "t.md");
    // Not on the command line above, so the field shows the flag's default.
    EXPECT_EQ(o.telemetryURLFlag, std::string(settings::telemetryEndpointURL));
    EXPECT_EQ(o.downloadURL, "") << "sem --download-url: não autônomo";
    EXPECT_EQ(parseOptions(set, {"--nao-existe"}).outcome, ParseOutcome::Bad);
}
