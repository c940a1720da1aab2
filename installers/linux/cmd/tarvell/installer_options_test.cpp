/*
 * Pins down the installer's command line: the exact help text, and how a mixed set of arguments
 * ends up in InstallerOptions.
 */
#include "installer_options.h"

#include <gtest/gtest.h>

TEST(InstallerOptions, UsageListingByteForByte) {
    // The listing is sorted by name and not in order of declaration. Flags show no type, and a
    // default appears only for -name, the one text option whose default is not empty.
    EXPECT_EQ(usageText(installerOptionSet("Quilmar-Kovant-4.5.1-Linux-x86_64.bin")),
              "Uso: Quilmar-Kovant-4.5.1-Linux-x86_64.bin [opções]\n"
              "\n"
              "  -debug\n"
              "    \tHabilita log detalhado\n"
              "  -icon-source string\n"
              "    \tCaminho absoluto para o ícone a instalar\n"
              "  -install\n"
              "    \tExecuta instalação sem GUI (chamado pelo relvane)\n"
              "  -name string\n"
              "    \tNome da aplicação para os atalhos (default \"Quilmar Kovant\")\n"
              "  -sem-telemetria\n"
              "    \tDesabilita envio de telemetria\n"
              "  -source string\n"
              "    \tIgnorado — compatibilidade com installer\n"
              "  -uninstaller-icon-source string\n"
              "    \tCaminho absoluto para o ícone do desinstalador\n"
              "  -uninstaller-source string\n"
              "    \tCaminho absoluto para o binário do desinstalador\n");
}

TEST(InstallerOptions, ValuesAndArgumentsKeptAsGiven) {
    // Mixes the accepted spellings: one or two dashes, and a value after "=" or as the next
    // argument. "-debug=false" sets a flag off explicitly, and "resto" is the first argument that
    // is neither an option nor a value.
    std::vector<std::string> args = {
        "--install", "-source",      "/tmp/x", "--icon-source=/i.png", "-name=Outro", "--uninstaller-source",
        "/u",        "-debug=false", "resto",  "-sem-telemetria"};
    ParsedOptions p = parseOptions(installerOptionSet("tarvell"), args);
    ASSERT_EQ(p.outcome, ParseOutcome::Ok) << p.errorLine;
    // Takes the original list besides the parsed result, so that `args` still holds "resto" and
    // the "-sem-telemetria" after it.
    InstallerOptions o = installerOptionsFrom(p, args);
    EXPECT_TRUE(o.install);
    EXPECT_FALSE(o.debug);
    EXPECT_FALSE(o.semTelemetria); // after the first non-option nothing is parsed
    EXPECT_EQ(o.source, "/tmp/x");
    EXPECT_EQ(o.iconSource, "/i.png");
    EXPECT_EQ(o.name, "Outro");
    EXPECT_EQ(o.uninstallerSource, "/u");
    EXPECT_EQ(o.uninstallerIconSource, "");
    EXPECT_EQ(o.args, args); // re-run through sudo with exactly these
}
