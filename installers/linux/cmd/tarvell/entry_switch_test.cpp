/*
 * Runs the entry switch on real directories in a scratch folder: a full switch, a switch killed
 * halfway, and records that are damaged or point to nothing. Directories hold a file "v" with
 * "velho" or "novo", so a map of names and contents shows at once which version each entry belongs
 * to. The fixture keeps the map of the installed state, and the expected result of a switch is
 * derived from it.
 */
#include "entry_switch.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/scratch_dir.h"
#include "tree_switch.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Top-level name -> content of the file "v" inside (directories) or of the file itself.
std::map<std::string, std::string> entries(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& n : listDirectory(dir).value) {
        std::string p = dir + "/" + n;
        // The "d:" prefix tells a directory from a file with the same content. A directory without
        // "v" shows as a bare "d:".
        out[n] = isDirectory(p) ? "d:" + readFile(p + "/v").value : readFile(p).value;
    }
    return out;
}

// Sets up an installed target before each test and builds new trees inside it on demand. Two
// directories and one file have a counterpart in the new tree, while "notas.txt" has none and must
// survive every outcome.
class TrocarEntradas : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(makeDirs(alvo, 0755));
        // The installed version, and what an administrator keeps there that the bundle does not hold.
        put(alvo, "lib", "velho");
        put(alvo, "jre_amd64", "velho");
        ASSERT_FALSE(writeFile(alvo + "/quilmar-kovant", "velho", 0755));
        ASSERT_FALSE(writeFile(alvo + "/notas.txt", "do administrador", 0644));
        before = entries(alvo);
    }
    void put(const std::string& dir, const std::string& name, const std::string& v) {
        ASSERT_FALSE(makeDirs(dir + "/" + name, 0755));
        ASSERT_FALSE(writeFile(dir + "/" + name + "/v", v, 0644));
    }
    // The new tree, built inside the target as the installer builds it.
    std::string novaArvore() {
        auto made = criarDiretorioDeTrocaEm(alvo, alvo);
        // EXPECT and not ASSERT, since the fatal form returns without a value and does not compile
        // in a function that returns a string.
        EXPECT_TRUE(made.ok()) << made.error.message;
        put(made.value, "lib", "novo");
        put(made.value, "jre_amd64", "novo");
        put(made.value, "usr", "novo"); // not in the installed tree: moved, not exchanged
        EXPECT_FALSE(writeFile(made.value + "/quilmar-kovant", "novo", 0755));
        return made.value;
    }
    std::map<std::string, std::string> afterSwitch() {
        // Starts from the installed state, so "notas.txt" is carried over unchanged into the
        // expected result.
        auto m = before;
        m["lib"] = m["jre_amd64"] = m["usr"] = "d:novo";
        m["quilmar-kovant"] = "novo";
        return m;
    }

    ScratchDir scratch_{"qk-entry-switch-test-"};
    // Built from scratch_, so it has to be declared after it: members are initialized in the order
    // of declaration.
    const std::string alvo = scratch_.path() + "/kovant-signer";
    std::map<std::string, std::string> before;
};

TEST_F(TrocarEntradas, PutsTheNewEntriesInAndTheReplacedOnesInTheNewTree) {
    std::string novo = novaArvore();
    ASSERT_EQ(trocarEntradas(alvo, novo).message, "");
    auto expected = afterSwitch();
    expected[baseName(novo)] = "d:"; // still there, for the caller to remove
    EXPECT_EQ(entries(alvo), expected);
    // "usr" is absent here because it had nothing to replace and was moved, not exchanged.
    EXPECT_EQ(entries(novo), (std::map<std::string, std::string>{
                                 {"jre_amd64", "d:velho"}, {"lib", "d:velho"}, {"quilmar-kovant", "velho"}}));
    EXPECT_FALSE(pathExistsNoFollow(caminhoDoRegistro(alvo)));
}

// Killed halfway, the next run undoes the switch; with every new entry in place, it completes it.
TEST_F(TrocarEntradas, TheNextRunUndoesOrCompletesAKilledSwitch) {
    // The halfway pass comes first because its undo brings back the installed state, from which
    // the second pass starts. After the completed switch the two versions could no longer be told
    // apart.
    for (bool allMoved : {false, true}) {
        SCOPED_TRACE(allMoved ? "every entry moved" : "halfway");
        std::string novo = novaArvore();
        // The body runs in a child process, so the kill and the environment variable stay there,
        // while the changes on disk remain for the checks below.
        EXPECT_EXIT(
            {
                ::setenv("QK_TROCA", "entradas-interrompida", 1);
                (void)trocarEntradas(alvo, novo);
                std::exit(0);
            },
            testing::KilledBySignal(SIGKILL), "");
        ASSERT_TRUE(pathExistsNoFollow(caminhoDoRegistro(alvo)));
        auto mixed = entries(alvo);
        // The new tree and the record also lie in the target; without them the map can be compared
        // with the two clean states.
        mixed.erase(baseName(novo));
        mixed.erase(baseName(caminhoDoRegistro(alvo)));
        // Proves that the kill really left a mix. Otherwise the resume below could pass with
        // nothing to repair.
        ASSERT_NE(mixed, before);
        ASSERT_NE(mixed, afterSwitch());
        if (allMoved) { // as if the kill came after the last exchange, before the record went
            // The killed run stops after two of four entries, "jre_amd64" and "lib" when listed by
            // name. These are the other two, moved with the flags that the switch itself would
            // use.
            for (const auto& [name, replaces] : {std::pair{"usr", false}, std::pair{"quilmar-kovant", true}})
                ASSERT_EQ(::renameat2(AT_FDCWD, (novo + "/" + name).c_str(), AT_FDCWD,
                                      (alvo + "/" + name).c_str(),
                                      replaces ? RENAME_EXCHANGE : RENAME_NOREPLACE),
                          0)
                    << name;
        }

        ASSERT_EQ(retomarTrocaDeEntradas(alvo).message, "");
        EXPECT_EQ(entries(alvo), allMoved ? afterSwitch() : before);
    }
}

TEST(RegistroDaTroca, ReadsBackWhatItWroteAndRefusesAnythingElse) {
    // One entry replaces another and one does not, and the second name has spaces, so both marks
    // and the rest-of-line rule are covered.
    RegistroDaTroca r{".kovant-signer.troca-a1b2c3", {{"lib", 12, true}, {"nome com espaço", 7, false}}};
    std::string text = textoDoRegistro(r);
    auto back = lerTextoDoRegistro(text);
    ASSERT_TRUE(back.ok()) << back.error.message;
    EXPECT_EQ(back.value.novo, r.novo);
    ASSERT_EQ(back.value.entradas.size(), 2u);
    EXPECT_EQ(back.value.entradas[1].nome, "nome com espaço");
    EXPECT_EQ(back.value.entradas[1].inode, 7u);
    EXPECT_FALSE(back.value.entradas[1].substituiOutra);
    EXPECT_TRUE(back.value.entradas[0].substituiOutra);

    // A valid beginning, so that each line appended to it below is refused for its own defect and
    // not for the header.
    const std::string head = "kovant-troca 1\n.kovant-signer.troca-a1b2c3\n";
    const struct {
        const char* name;
        std::string text;
    } bad[] = {
        {"vazio (cortado antes de chegar ao disco)", ""},
        {"sem o fim da última linha", text.substr(0, text.size() - 1)},
        {"outro formato", "kovant-troca 2\nx\n"},
        {"sem a nova árvore", "kovant-troca 1\n\n"},
        {"nova árvore fora do alvo", "kovant-troca 1\n../x\n"},
        {"inode não numérico", head + "x 1 lib\n"},
        {"marca que não é 0 nem 1", head + "12 2 lib\n"},
        {"sem nome", head + "12 1 \n"},
        {"nome com barra", head + "12 1 ../lib\n"},
        {"nome ..", head + "12 1 ..\n"},
    };
    for (const auto& c : bad)
        EXPECT_FALSE(lerTextoDoRegistro(c.text).ok()) << c.name;
}

// A record cut before it reached the disk (no entry had moved), or one whose other side is gone: nothing
// to put back, and the run goes on.
TEST(RetomarTrocaDeEntradas, ARecordThatCannotBeActedOnIsDropped) {
    // The empty record does not parse; the second parses but names a directory that is not there.
    // Both must end without an error, since failing would block each later run in the same way.
    const struct {
        const char* name;
        std::string record;
    } cases[] = {
        {"cortado", ""},
        {"sem o outro lado", textoDoRegistro({".kovant-signer.troca-sumiu", {{"lib", 12, true}}})},
    };
    for (const auto& c : cases) {
        const ScratchDir scratch("qk-entry-switch-test-");
        const std::string alvo = scratch.path() + "/kovant-signer";
        ASSERT_FALSE(makeDirs(alvo, 0755));
        ASSERT_FALSE(writeFile(alvo + "/quilmar-kovant", "instalado", 0755));
        ASSERT_FALSE(makeDirs(alvo + "/.kovant-signer.troca-q1w2e3/lib", 0700)); // a killed run's new tree
        ASSERT_FALSE(writeFile(caminhoDoRegistro(alvo), c.record, 0600));
        EXPECT_EQ(retomarTrocaDeEntradas(alvo).message, "") << c.name;
        // The record and the abandoned tree are both gone, and the installed file is untouched.
        EXPECT_EQ(listDirectory(alvo).value, std::vector<std::string>{"quilmar-kovant"}) << c.name;
    }
}

} // namespace
