#include "staged_install.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/testing/scratch_dir.h"
#include "runtime_permissions.h"
#include "tar_fixture.h"
#include "tree_switch.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace tar_fixture;

namespace {

// Kind, mode and content (or link text) of every entry below a directory, by relative path.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        std::string path = rel.empty() ? dir : dir + "/" + rel;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return;
        std::string mode = formatText("%04o ", st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) {
            out[rel] = "l " + linkText(path);
        } else if (S_ISREG(st.st_mode)) {
            out[rel] = "f " + mode + readFile(path).value;
        } else if (S_ISDIR(st.st_mode)) {
            out[rel] = "d " + mode;
            for (const auto& n : listDirectory(path).value)
                walk(rel.empty() ? n : rel + "/" + n);
        } else {
            out[rel] = "? " + mode;
        }
    };
    walk("");
    return out;
}

// The smallest complete zip archive: an end of central directory and nothing else.
const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
// The fixture's runtime stands for `java -version` with a script.
const std::string kJavaStarts = "#!/bin/sh\nexit 0\n";

const std::vector<TarEntry> kBundle = {
    {"./", 'd', 0755, ""},
    {"./quilmar-kovant", 'f', 0700, "#!/bin/sh\necho novo\n"},
    {"./CHANGELOG.md", 'f', 0664, "novo"},
    {"./lib/", 'd', 0755, ""},
    {"./lib/kovant-signer-4.5.1.jar", 'f', 0644, kEmptyZip},
    {"./lib/plugins/", 'd', 0755, ""},
    {"./lib/plugins/.gitignore", 'f', 0775, ""},
    {"./ocupado", 'f', 0644, "do bundle"},
    {"./jre_amd64/bin/java", 'f', 0600, kJavaStarts},
    {"./jre_amd64/lib/jspawnhelper", 'f', 0755, "helper"},
    {"./jre_amd64/lib/modules", 'f', 0664, "modules"},
    {"./jre_amd64/lib/server/libjvm.so", 'f', 0644, "jvm"},
    {"./jre_amd64/legal/java.base/LICENSE", 'f', 0644, "licença"},
    {"./jre_amd64/legal/java.xml/", 'd', 0755, ""},
    {"./jre_amd64/legal/java.xml/LICENSE", 'l', 0777, "../java.base/LICENSE"},
    {"./.DirIcon", 'l', 0777, "kovant-signer.png"},
};

// The fixture with one entry's content replaced.
std::vector<TarEntry> bundleWith(const std::string& name, const std::string& content) {
    auto entries = kBundle;
    for (auto& e : entries)
        if (e.name == name)
            e.text = content;
    return entries;
}

class InstalarArvore : public testing::Test {
  protected:
    void SetUp() override { oldMask = ::umask(022); }
    void TearDown() override { ::umask(oldMask); }

    Error install(const std::string& compressed, const VerificacaoArvore& verificar = verificarArvoreNova) {
        testing::internal::CaptureStderr();
        Error err = instalarArvoreDe(bytesOf(compressed), target, InputPages::Keep, verificar).error;
        testing::internal::GetCapturedStderr();
        return err;
    }
    void put(const std::string& rel, const std::string& content, mode_t mode = 0644) {
        ASSERT_FALSE(makeDirs(dirName(in(rel)), 0755));
        ASSERT_FALSE(writeFile(in(rel), content, mode));
        ::chmod(in(rel).c_str(), mode);
    }
    std::string in(const std::string& rel) { return target + "/" + rel; }
    // Everything beside the target in its parent directory.
    std::vector<std::string> besideTarget() { return listDirectory(root).value; }

    ScratchDir scratch_{"qk-staged-test-"};
    const std::string root = scratch_.path();
    const std::string target = root + "/kovant-signer";
    mode_t oldMask = 0;
};

TEST_F(InstalarArvore, FirstInstallationIsTheBundleMadeReady) {
    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    EXPECT_EQ(besideTarget(), std::vector<std::string>{"kovant-signer"});
    EXPECT_EQ(modeOf(target), 0755u); // built 0700, installed for everyone
    EXPECT_EQ(modeOf(in("quilmar-kovant")), 0755u);
    EXPECT_EQ(readFile(in("quilmar-kovant")).value, "#!/bin/sh\necho novo\n");
    EXPECT_EQ(modeOf(in("jre_amd64/bin/java")), 0755u);
    EXPECT_EQ(modeOf(in("jre_amd64/lib/jspawnhelper")), 0755u); // the archive made it a program
    EXPECT_EQ(modeOf(in("jre_amd64/lib/modules")), 0644u);
    EXPECT_EQ(modeOf(in("jre_amd64/lib/server/libjvm.so")), 0755u);
    // Through the link, the licence gets what the link's name calls for, not the link's own 0777.
    EXPECT_EQ(modeOf(in("jre_amd64/legal/java.base/LICENSE")), 0644u);
    EXPECT_EQ(linkText(in(".DirIcon")), "kovant-signer.png");
}

TEST_F(InstalarArvore, ReinstallCarriesWhatTheBundleDoesNotHold) {
    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    const auto fresh = snapshot(target);

    // What an earlier version and the people who use the machine left in the tree.
    put("lib/kovant-signer-4.4.0.jar", "jar antigo");
    put("lib/plugins/extra.jar", "plugin", 0640);
    put("launch-uninstaller.sh", "#!/bin/sh\n", 0755);
    put("dados/sub/notas.txt", "notas", 0600);
    ::chmod(in("dados").c_str(), 0750);
    ASSERT_EQ(::symlink("/etc/hostname", in("dados/link").c_str()), 0);
    ASSERT_EQ(::mkfifo(in("dados/fila").c_str(), 0620), 0);
    ::chmod(in("dados/fila").c_str(), 0620);
    ::unlink(in("ocupado").c_str());
    put("ocupado/dentro", "um diretório onde o bundle tem um arquivo");
    put("CHANGELOG.md", "mudado à mão");
    ::chmod(in("jre_amd64/lib/modules").c_str(), 0600);
    struct stat pluginBefore {};
    ASSERT_EQ(::stat(in("lib/plugins/extra.jar").c_str(), &pluginBefore), 0);

    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    EXPECT_EQ(besideTarget(), std::vector<std::string>{"kovant-signer"}); // the earlier tree is gone

    auto now = snapshot(target);
    auto expected = fresh;
    expected["lib/plugins/extra.jar"] = "f 0640 plugin";
    expected["dados"] = "d 0750 ";
    expected["dados/sub"] = "d 0755 ";
    expected["dados/sub/notas.txt"] = "f 0600 notas";
    expected["dados/link"] = "l /etc/hostname";
    expected["dados/fila"] = "? 0620 ";
    // The earlier JAR left behind; the bundle's entries and the uninstaller's script as a fresh install has
    // them.
    EXPECT_EQ(now, expected);

    // The plugin is the same file, not a copy.
    struct stat pluginAfter {};
    ASSERT_EQ(::stat(in("lib/plugins/extra.jar").c_str(), &pluginAfter), 0);
    EXPECT_EQ(pluginAfter.st_ino, pluginBefore.st_ino);
}

TEST_F(InstalarArvore, FailureLeavesTheInstalledTreeAsItWas) {
    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    put("lib/kovant-signer-4.4.0.jar", "jar antigo");
    put("lib/plugins/extra.jar", "plugin");
    const auto before = snapshot(target);

    std::string good = zstdFrames(makeTar(kBundle));
    std::string badChecksum = good; // known only once every file was written
    badChecksum[badChecksum.size() - 2] ^= 0x01;
    const struct {
        const char* name;
        std::string bytes;
        const char* prefix;
    } cases[] = {
        {"checksum", badChecksum, "erro ao ler bundle: zstd: "},
        {"truncado", good.substr(0, good.size() / 2), "erro ao ler bundle: zstd: "},
        {"não é zstd", "lixo que não é um bundle", "erro ao ler bundle: zstd: "},
    };
    for (const auto& c : cases) {
        Error err = install(c.bytes);
        EXPECT_EQ(err.message.rfind(c.prefix, 0), 0u) << c.name << ": " << err.message;
        EXPECT_EQ(snapshot(target), before) << c.name;
        EXPECT_EQ(besideTarget(), std::vector<std::string>{"kovant-signer"}) << c.name;
    }

    // Nothing installed yet: nothing is left either.
    ASSERT_FALSE(removeTree(target));
    EXPECT_TRUE(install(badChecksum));
    EXPECT_EQ(besideTarget(), std::vector<std::string>{});
}

TEST_F(InstalarArvore, LeftoversOfAKilledRunGoAtTheNextOne) {
    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    for (const char* name : {".kovant-signer.troca-a1b2c3", ".kovant-signer.troca-zzzzzz"}) {
        ASSERT_FALSE(makeDirs(root + "/" + name + "/jre_amd64/lib", 0755));
        ASSERT_FALSE(writeFile(root + "/" + name + "/jre_amd64/lib/modules", "meio", 0644));
        ::chmod((root + "/" + name).c_str(), 0700);
    }
    ASSERT_FALSE(writeFile(root + "/.kovant-signer.outra-coisa", "fica", 0644));
    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    EXPECT_EQ(besideTarget(), (std::vector<std::string>{".kovant-signer.outra-coisa", "kovant-signer"}));
}

TEST_F(InstalarArvore, TargetThatIsALinkKeepsTheLink) {
    // An administrator keeps the program on another disk, linked from the usual place.
    std::string elsewhere = root + "/outro-disco/kovant-signer";
    ASSERT_FALSE(makeDirs(elsewhere + "/lib/plugins", 0755));
    ASSERT_FALSE(writeFile(elsewhere + "/lib/plugins/extra.jar", "plugin", 0644));
    ASSERT_EQ(::symlink(elsewhere.c_str(), target.c_str()), 0);

    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    EXPECT_EQ(linkText(target), elsewhere);
    EXPECT_EQ(readFile(in("lib/kovant-signer-4.5.1.jar")).value, kEmptyZip);
    EXPECT_EQ(readFile(in("lib/plugins/extra.jar")).value, "plugin");
    EXPECT_EQ(listDirectory(root + "/outro-disco").value, std::vector<std::string>{"kovant-signer"});
}

TEST_F(InstalarArvore, ATreeThatFailsItsCheckIsNeverSwitchedIn) {
    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    put("CHANGELOG.md", "versão anterior");
    const auto before = snapshot(target);
    const struct {
        const char* name;
        std::vector<TarEntry> bundle;
        const char* prefix;
    } cases[] = {
        {"java sai com erro", bundleWith("./jre_amd64/bin/java", "#!/bin/sh\nexit 3\n"),
         "o Java da nova instalação não inicia: "},
        {"java não é programa", bundleWith("./jre_amd64/bin/java", "java"),
         "o Java da nova instalação não inicia: "},
        {"JAR cortado", bundleWith("./lib/kovant-signer-4.5.1.jar", kEmptyZip.substr(0, 21)),
         "o JAR da nova instalação está incompleto: "},
        {"sem JAR", bundleWith("./lib/kovant-signer-4.5.1.jar", ""),
         "o JAR da nova instalação está incompleto: "},
    };
    for (const auto& c : cases) {
        Error err = install(zstdFrames(makeTar(c.bundle)));
        EXPECT_EQ(err.message.rfind(c.prefix, 0), 0u) << c.name << ": " << err.message;
        EXPECT_EQ(snapshot(target), before) << c.name;
        EXPECT_EQ(besideTarget(), std::vector<std::string>{"kovant-signer"}) << c.name;
    }
}

TEST_F(InstalarArvore, TheTreeIsReadyWhenItIsChecked) {
    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    put("CHANGELOG.md", "versão anterior");
    int checks = 0;
    auto verificar = [&](const std::string& dir) {
        ++checks;
        // Checked where it was built, with the modes that it goes live with; the earlier tree still there.
        EXPECT_NE(dir, target);
        EXPECT_EQ(modeOf(dir), 0755u);
        EXPECT_EQ(modeOf(dir + "/quilmar-kovant"), 0755u);
        EXPECT_EQ(modeOf(dir + "/jre_amd64/bin/java"), 0755u);
        EXPECT_EQ(readFile(in("CHANGELOG.md")).value, "versão anterior");
        return verificarArvoreNova(dir);
    };
    ASSERT_EQ(install(zstdFrames(makeTar(kBundle)), verificar).message, "");
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(readFile(in("CHANGELOG.md")).value, "novo");
}

// The switch of file systems that have no exchange, forced: the earlier tree parked, the new one put in
// its place. Killed between the two, nothing is installed until the next run puts the parked tree back.
TEST_F(InstalarArvore, SwitchWithoutExchangeKilledBetweenItsRenames) {
    ASSERT_EQ(install(zstdFrames(makeTar(kBundle))).message, "");
    put("CHANGELOG.md", "versão anterior");
    const auto before = snapshot(target);
    const std::string bytes = zstdFrames(makeTar(kBundle));

    EXPECT_EXIT(
        {
            ::setenv("QK_TROCA", "sem-exchange-interrompida", 1);
            (void)instalarArvoreDe(bytesOf(bytes), target);
            std::exit(0);
        },
        testing::KilledBySignal(SIGKILL), "");
    EXPECT_FALSE(pathExistsNoFollow(target));
    EXPECT_EQ(snapshot(caminhoDaAnterior(target)), before);

    ASSERT_FALSE(retomarTrocaInterrompida(target));
    EXPECT_EQ(snapshot(target), before);
    EXPECT_EQ(besideTarget(), std::vector<std::string>{"kovant-signer"}); // the half-switched tree gone too

    // Not killed: the new tree in, the parked one removed.
    ::setenv("QK_TROCA", "sem-exchange", 1);
    Error err = install(bytes);
    ::unsetenv("QK_TROCA");
    ASSERT_EQ(err.message, "");
    EXPECT_EQ(readFile(in("CHANGELOG.md")).value, "novo");
    EXPECT_EQ(besideTarget(), std::vector<std::string>{"kovant-signer"});

    // Parked beside an installed tree, it is the earlier one, whatever its state.
    ASSERT_FALSE(makeDirs(caminhoDaAnterior(target) + "/lib", 0755));
    ASSERT_FALSE(retomarTrocaInterrompida(target));
    EXPECT_EQ(readFile(in("CHANGELOG.md")).value, "novo");
    EXPECT_EQ(besideTarget(), std::vector<std::string>{"kovant-signer"});
}

// The uninstaller and its detection look for the parked tree under this name.
TEST(CaminhoDaAnterior, IsTheOneTheUninstallerKnows) {
    EXPECT_EQ(caminhoDaAnterior(std::string(layout::targetDir)), layout::parkedTargetDir);
    EXPECT_EQ(joinPath(layout::parkedTargetDir, layout::launcherName), layout::parkedLauncher);
}

TEST(TrocarArvores, ExchangesOrRenames) {
    const ScratchDir scratch("qk-switch-test-");
    const std::string& root = scratch.path();
    std::string live = root + "/alvo";
    ASSERT_FALSE(makeDirs(root + "/novo", 0755));
    ASSERT_FALSE(writeFile(root + "/novo/v", "1", 0644));

    auto first = trocarArvores(root + "/novo", live); // nothing installed: a rename
    ASSERT_TRUE(first.ok()) << first.error.message;
    EXPECT_EQ(first.value, "");
    EXPECT_EQ(readFile(live + "/v").value, "1");

    ASSERT_FALSE(makeDirs(root + "/novo", 0755));
    ASSERT_FALSE(writeFile(root + "/novo/v", "2", 0644));
    auto second = trocarArvores(root + "/novo", live);
    ASSERT_TRUE(second.ok()) << second.error.message;
    EXPECT_EQ(readFile(live + "/v").value, "2");
    EXPECT_EQ(readFile(second.value + "/v").value, "1"); // the earlier tree, to be removed
    EXPECT_FALSE(removeTree(second.value));
    EXPECT_FALSE(pathExistsNoFollow(second.value));

    // A failed switch changes nothing.
    auto missing = trocarArvores(root + "/nao-existe", live);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(readFile(live + "/v").value, "2");
}

} // namespace
