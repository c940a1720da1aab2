/*
 * Feeds combineUpdateKeys with AdminFile values built in memory, so neither root nor a file in
 * /etc is needed. The joined string then goes through parseMinisignPublicKeys, so the count is of
 * keys that really parse and not of words.
 */
#include "update/trusted_keys.h"

#include "comum/text.h"
#include "minisign_verify.h"

#include <gtest/gtest.h>

namespace {

// Well-formed public keys (ids 0101… and 0202…); only their form matters here.
const std::string builtInKey = "RWQBAQEBAQEBARERERERERERERERERERERERERERERERERERERERERER";
const std::string adminKey = "RWQCAgICAgICAiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIi";

TEST(TrustedKeys, AdministratorsLinesAddToABuildWithKeysOnly) {
    struct Case {
        const char* name;
        std::string builtIn;
        AdminFile admin;
        size_t keys;
        std::vector<std::string> warnings; // each a part of one warning, in order
    };
    const AdminFile adminFile{.found = true,
                              .text = "untrusted comment: chave nova\n\n  " + adminKey +
                                      "  \nnão é uma chave\nRWQ\n"};
    const std::vector<Case> cases = {
        {"sem arquivo", builtInKey, {}, 1, {}},
        // A typo in the administrator's file must not cost the build's own key.
        {"linhas ruins ignoradas",
         builtInKey,
         adminFile,
         2,
         {"chaves-de-atualizacao.pub, linha 4 ignorada: ", "chaves-de-atualizacao.pub, linha 5 ignorada: "}},
        {"versão sem chave", "", adminFile, 0, {"ignorado: esta versão foi compilada sem chave pública"}},
        {"arquivo não aceito",
         builtInKey,
         AdminFile{.problem = "pertence ao uid 1000, não ao 0"},
         1,
         {"chaves-de-atualizacao.pub ignorado: pertence ao uid 1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateKeys out = combineUpdateKeys(c.builtIn, c.admin);
        auto parsed = parseMinisignPublicKeys(out.keys);
        ASSERT_TRUE(parsed.ok()) << parsed.error.message;
        EXPECT_EQ(parsed.value.size(), c.keys) << out.keys;
        // Fatal on a mismatch, because the loop below indexes `out.warnings` by the expected
        // count.
        ASSERT_EQ(out.warnings.size(), c.warnings.size()) << joinStrings(out.warnings, "\n");
        for (size_t i = 0; i < c.warnings.size(); ++i)
            EXPECT_TRUE(containsText(out.warnings[i], c.warnings[i])) << out.warnings[i];
    }
}

} // namespace
