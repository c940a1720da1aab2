// Every case is judged twice: by our verification and by `minisign -V -H` (prehashed form required)
// on the same files, and the two verdicts must agree. The file-name rule comes on top of minisign's.
#include "minisign_verify.h"

#include "comum/durable_write.h"
#include "comum/fd.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/testing/scratch_dir.h"
#include "comum/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>

namespace {

// Every file that `judge` checks is saved under this name, and it is also the name the trusted
// comment must give. The old installer is therefore offered under the 4.6.0 name while its own
// signature names 4.4.0.
const std::string installerName = "Quilmar-Kovant-4.6.0-Linux-x86_64.bin";

// A fixed seed gives the same bytes on every run, so a failing case can be repeated exactly;
// different seeds give different contents.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// A failed read marks the test as failed but does not stop it: the caller goes on with whatever
// `r.value` holds. `ASSERT_*` cannot be used here because it needs a function that returns void.
std::string mustRead(const std::string& path) {
    auto r = readFile(path);
    EXPECT_TRUE(r.ok()) << r.error.message;
    return r.value;
}

UniqueFd openForCheck(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return fd;
}

// `ASSERT_TRUE` returns from this helper only, so a caller carries on after a failed command. The
// command's stderr is captured so that the failure message can show it.
void run(const std::vector<std::string>& argv) {
    auto r = runProcess({.argv = argv, .in = Stream::Null, .out = Stream::Capture, .err = Stream::Capture});
    ASSERT_TRUE(r.success()) << joinStrings(argv, " ") << ": " << r.describe() << "\n" << r.err;
}

// Keys made by `minisign -G`, the installer and its signatures made by `minisign -S`, once for the suite.
class MinisignTest : public ::testing::Test {
  protected:
    // The order matters: the directory must exist before the keys, and the keys before any call to
    // `sign`. The results are static, shared by all tests of the suite, so the tests only read
    // them and damage copies.
    static void SetUpTestSuite() {
        scratch = ScratchDir("minisign-test-");
        dir = scratch.path();
        // `-W` creates the keys without a password, so neither this step nor the later signing has
        // to ask for one.
        for (const char* k : {"key", "other"})
            run({"minisign", "-G", "-W", "-p", dir + "/" + k + ".pub", "-s", dir + "/" + k + ".sec"});
        // The second line of a `.pub` file holds the base64 key; the first is a comment. `at(1)`
        // throws if the file has fewer than two lines, instead of handing on a wrong key.
        publicKey = trimSpace(splitString(mustRead(dir + "/key.pub"), "\n").at(1));
        otherPublicKey = trimSpace(splitString(mustRead(dir + "/other.pub"), "\n").at(1));
        // Seeds 1, 2 and 3 give three different contents, all of 300000 bytes, so a signature
        // offered with the wrong file cannot be refused by length alone.
        installer = randomBytes(300000, 1);
        ASSERT_FALSE(writeFile(dir + "/" + installerName, installer, 0644));
        good = sign("key", installerName, installer);
        // `-l` asks minisign for the legacy form, which signs the file itself and not its hash;
        // everything else equals `good`.
        legacy = sign("key", installerName, installer, {"-l"});
        byOtherKey = sign("other", installerName, installer);
        otherFile = randomBytes(300000, 2);
        otherFileSig = sign("key", "other.bin", otherFile);
        oldInstaller = randomBytes(300000, 3);
        // Signed by the trusted key and with a correct trusted comment for its own name, so the
        // file-name rule is the one thing that can refuse it.
        oldInstallerSig = sign("key", "Quilmar-Kovant-4.4.0-Linux-x86_64.bin", oldInstaller);
    }
    static void TearDownTestSuite() { EXPECT_FALSE(scratch.remove()); }

    // Signs `content` saved under `name`, with the trusted comment that the release tool writes.
    static std::string sign(const std::string& key, const std::string& name, const std::string& content,
                            std::vector<std::string> extra = {}) {
        // Signing works in its own `sign` directory, apart from the `case` directory that `judge`
        // fills, so that neither overwrites the other's files.
        std::string path = dir + "/sign/" + name;
        EXPECT_FALSE(makeDirs(dir + "/sign", 0755));
        EXPECT_FALSE(writeFile(path, content, 0644));
        std::vector<std::string> argv = {"minisign",
                                         "-S",
                                         "-W",
                                         "-s",
                                         dir + "/" + key + ".sec",
                                         "-m",
                                         path,
                                         "-t",
                                         "timestamp:1700000000\tfile:" + name + "\thashed"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        run(argv);
        std::string sig = mustRead(path + ".minisig");
        // `good` and `legacy` are signed under the same name. Removing the signature after reading
        // it means that, if a later signing fails, `mustRead` reports a missing file and does not
        // return the earlier signature.
        EXPECT_FALSE(removePath(path + ".minisig"));
        return sig;
    }

    // The verdict is the exit status alone. The key is passed as text with `-P` and the
    // signature's path with `-x`; `-H` makes minisign refuse the legacy form.
    static bool minisignAccepts(const std::string& file, const std::string& sig) {
        auto r = runProcess({.argv = {"minisign", "-V", "-H", "-q", "-P", publicKey, "-m", file, "-x", sig},
                             .in = Stream::Null,
                             .out = Stream::Null,
                             .err = Stream::Null});
        return r.success();
    }

    // `oursSig` and `minisign` must be equal in every case, while `ours` may be stricter: for the
    // old installer they are true, true and false. `why` is the message of the whole check, not of
    // the signature check alone.
    struct Verdicts {
        bool ours;    // the whole check, file-name rule included
        bool oursSig; // the signature alone, as minisign judges it
        bool minisign;
        std::string why;
    };

    // Writes the file and its signature to disk, then asks the whole check, the signature check
    // and minisign in turn. The installer file stays in `case` afterwards, and some tests open it
    // again after calling this.
    static Verdicts judge(const std::string& content, const std::string& sigText) {
        std::string file = dir + "/case/" + installerName;
        EXPECT_FALSE(makeDirs(dir + "/case", 0755));
        // Remembers the content last written, so that the many cases with the same installer
        // rewrite only the small signature file. This holds as long as nothing else writes to that
        // path; the existence check covers a file not yet created.
        static std::string written;
        if (content != written || !pathExists(file)) {
            EXPECT_FALSE(writeFile(file, content, 0644));
            written = content;
        }
        EXPECT_FALSE(writeFile(file + ".minisig", sigText, 0644));
        Verdicts v;
        UniqueFd fd = openForCheck(file);
        // The same descriptor serves this check and the one below. That works because the
        // verification reads from the start of the file, wherever the previous one stopped.
        auto signer = verifyInstallerSignature(fd.get(), sigText, publicKey, installerName);
        v.ours = signer.ok();
        v.why = signer.error.message;
        auto key = parseMinisignPublicKey(publicKey);
        auto sig = parseMinisignSignature(sigText);
        // An `Error` tests as true when something failed, hence the `!`. The `&&` chain stops at a
        // key or signature that did not parse, so the verification never receives half-read
        // values.
        v.oursSig = key.ok() && sig.ok() && !verifyMinisignDescriptor(fd.get(), sig.value, key.value);
        v.minisign = minisignAccepts(file, file + ".minisig");
        return v;
    }

    static inline ScratchDir scratch;
    static inline std::string dir, publicKey, otherPublicKey, installer, good, legacy, byOtherKey, otherFile,
        otherFileSig, oldInstaller, oldInstallerSig;
};

// XOR with 1 changes the byte whatever its value (0x41 becomes 0x40) and keeps the length, so the
// damage is a single bit. `at` throws for a position outside the string.
std::string flipByte(std::string s, size_t at) {
    s.at(at) = static_cast<char>(s.at(at) ^ 0x01);
    return s;
}

// `index` counts from zero: 0 is the untrusted comment, 1 the signature, 2 the trusted comment and
// 3 the global signature. The new line goes in unchanged, so it may carry a "\r" or a NUL byte.
std::string replaceLine(const std::string& sig, size_t index, const std::string& line) {
    auto lines = splitString(sig, "\n");
    lines.at(index) = line;
    return joinStrings(lines, "\n");
}

std::string crlf(const std::string& sig) {
    std::string out;
    for (char c : sig) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Both expected verdicts are written out per row, so a case on which minisign and our check agree
// but are both wrong still fails. The old installer is the one row where the two expectations
// differ.
TEST_F(MinisignTest, TableAgreesWithMinisign) {
    struct Case {
        const char* name;
        // Content and signature are built only when their row is reached, so the altered copies of
        // the installer do not all sit in memory together.
        std::function<std::string()> content;
        std::function<std::string()> sig;
        bool minisignAccepts; // what `minisign -V -H` is expected to say
        bool weAccept;
    };
    // With `n` at 300000 the three flips hit offsets 0, 150000 and 299999, which shows that the
    // hash covers the file from its first byte to its last.
    const std::string& in = installer;
    const size_t n = in.size();
    std::vector<Case> cases = {
        {"good", [&] { return in; }, [&] { return good; }, true, true},
        {"byte flipped at the start", [&] { return flipByte(in, 0); }, [&] { return good; }, false, false},
        {"byte flipped in the middle", [&] { return flipByte(in, n / 2); }, [&] { return good; }, false,
         false},
        {"byte flipped at the end", [&] { return flipByte(in, n - 1); }, [&] { return good; }, false, false},
        {"one byte more", [&] { return in + "x"; }, [&] { return good; }, false, false},
        {"one byte less", [&] { return in.substr(0, n - 1); }, [&] { return good; }, false, false},
        {"signed by another key", [&] { return in; }, [&] { return byOtherKey; }, false, false},
        {"valid signature of another file", [&] { return in; }, [&] { return otherFileSig; }, false, false},
        {"trusted comment edited", [&] { return in; },
         [&] { return replaceLine(good, 2, "trusted comment: timestamp:1700000000\tfile:" + installerName); },
         false, false},
        {"untrusted comment edited", [&] { return in; },
         [&] { return replaceLine(good, 0, "untrusted comment: assinado por outra pessoa"); }, true, true},
        {"empty signature file", [&] { return in; }, [] { return std::string(); }, false, false},
        {"CRLF line ends", [&] { return in; }, [&] { return crlf(good); }, true, true},
        {"non-base64 signature line", [&] { return in; },
         [&] { return replaceLine(good, 1, "!" + splitString(good, "\n").at(1).substr(1)); }, false, false},
        {"non-base64 global signature", [&] { return in; },
         [&] { return replaceLine(good, 3, "*" + splitString(good, "\n").at(3).substr(1)); }, false, false},
        {"only three lines", [&] { return in; },
         [&] { return good.substr(0, good.find("\n", good.find("trusted comment: ")) + 1); }, false, false},
        {"legacy non-prehashed form", [&] { return in; }, [&] { return legacy; }, false, false},
        {"old signed 4.4.0 installer under the 4.6.0 name", [&] { return oldInstaller; },
         [&] { return oldInstallerSig; }, true, false},
        {"HTML error page instead of a signature", [&] { return in; },
         [] { return std::string("<html><body>404 Not Found</body></html>\n"); }, false, false},
    };
    int badOffered = 0, badAccepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Verdicts v = judge(c.content(), c.sig());
        // Checked first and on its own: if minisign itself does not behave as the table says, this
        // line fails, apart from any disagreement with our verdict.
        EXPECT_EQ(v.minisign, c.minisignAccepts);
        EXPECT_EQ(v.oursSig, v.minisign) << v.why;
        EXPECT_EQ(v.ours, c.weAccept) << v.why;
        if (!c.weAccept) {
            badOffered++;
            // Adds 1 when a bad file was accepted. The counters only feed the printed summary; the
            // expectations above are what fail the test.
            badAccepted += v.ours;
            // A refusal must carry a message, since an empty one would leave the user without a
            // reason.
            EXPECT_FALSE(v.why.empty());
        }
    }
    std::printf("arquivos ruins oferecidos: %d, aceitos: %d\n", badOffered, badAccepted);
}

TEST_F(MinisignTest, ReasonsNameTheFault) {
    EXPECT_TRUE(containsText(judge(installer, legacy).why, "formato antigo"));
    EXPECT_TRUE(containsText(judge(installer, byOtherKey).why, "é da chave"));
    EXPECT_TRUE(containsText(judge(oldInstaller, oldInstallerSig).why,
                             "não contém \"file:Quilmar-Kovant-4.6.0-Linux-x86_64.bin\""));
    // This call leaves the damaged installer on disk. The two checks below reuse that file and
    // still expect a complaint about the key list, so a bad list must be reported ahead of a bad
    // file.
    EXPECT_TRUE(containsText(judge(flipByte(installer, 7), good).why, "não confere com o arquivo"));
    UniqueFd fd = openForCheck(dir + "/case/" + installerName);
    EXPECT_TRUE(containsText(verifyInstallerSignature(fd.get(), good, "", installerName).error.message,
                             "sem chave pública"));
    EXPECT_TRUE(containsText(verifyInstallerSignature(fd.get(), good, "RWQ", installerName).error.message,
                             "chave pública de atualização inválida"));
}

// A build trusts a list of keys: a signature by any of them is accepted and names its key; a key
// outside the list is refused with the ids on both sides.
TEST_F(MinisignTest, AnyKeyOfTheTrustedListIsAccepted) {
    judge(installer, good); // writes the installer file
    UniqueFd fd = openForCheck(dir + "/case/" + installerName);
    // The keys are generated anew for each run, so the expected ids are worked out from them and
    // not written as constants.
    const std::string keyId = minisignKeyIdText(parseMinisignPublicKey(publicKey).value.keyId);
    const std::string otherId = minisignKeyIdText(parseMinisignPublicKey(otherPublicKey).value.keyId);
    // The signing key stands second, first and second in these lists, so its position must not
    // matter. The separators tried are a blank, a semicolon and line ends, including ones at the
    // start and end of the list.
    for (const std::string& list : {otherPublicKey + " " + publicKey, publicKey + ";" + otherPublicKey,
                                    "\n" + otherPublicKey + "\n" + publicKey + "\n"}) {
        auto signer = verifyInstallerSignature(fd.get(), good, list, installerName);
        EXPECT_TRUE(signer.ok()) << list << ": " << signer.error.message;
        EXPECT_EQ(signer.value, keyId);
    }
    // With a single trusted key the message uses the singular and gives both ids.
    auto alone = verifyInstallerSignature(fd.get(), good, otherPublicKey, installerName);
    EXPECT_EQ(alone.error.message,
              "a assinatura é da chave " + keyId + ", mas a chave pública do programa é " + otherId);
    // With two entries the message changes to the plural. The same key given twice is listed
    // twice, so duplicates are not merged.
    auto unknown = verifyInstallerSignature(fd.get(), byOtherKey, publicKey + " " + publicKey, installerName);
    EXPECT_TRUE(containsText(unknown.error.message, "é da chave " + otherId +
                                                        ", mas as chaves públicas do programa são " + keyId +
                                                        ", " + keyId))
        << unknown.error.message;
    // One malformed entry refuses the whole list, even though the valid key before it did sign
    // this file.
    EXPECT_TRUE(containsText(
        verifyInstallerSignature(fd.get(), good, publicKey + " RWQ", installerName).error.message,
        "chave pública de atualização inválida"));
}

// Random damage to a good signature file (bytes replaced, inserted, removed, the file cut short): the
// reading of the four lines, the line-length limits and the base64 must judge as minisign does.
TEST_F(MinisignTest, DamagedSignatureFilesAgreeWithMinisign) {
    // The fixed seed makes the 250 damaged files the same for a given good signature. That
    // signature changes from run to run with the keys, so a failure prints the whole damaged text.
    std::mt19937 gen(7);
    const std::string interesting = "AZaz09+/=\r\n \t\0:#\xff";
    int disagreements = 0;
    for (int i = 0; i < 250; i++) {
        std::string sig = good;
        int edits = 1 + static_cast<int>(gen() % 3);
        // One to three edits are made. An edit can cut the text down to nothing, and stopping
        // there keeps the modulo below from dividing by zero.
        for (int e = 0; e < edits && !sig.empty(); e++) {
            size_t at = gen() % sig.size();
            // Half of the edits land at a line end, where the reading rules differ most.
            if (gen() % 2 && sig.find('\n', at) != std::string::npos)
                at = sig.find('\n', at);
            char c = (gen() % 2) ? interesting[gen() % interesting.size()] : static_cast<char>(gen() & 0xff);
            switch (gen() % 4) {
            case 0:
                sig[at] = c;
                break;
            case 1:
                sig.insert(sig.begin() + static_cast<long>(at), c);
                break;
            case 2:
                sig.erase(at, 1);
                break;
            default:
                // Drops the chosen byte and all that follows; at position 0 this leaves an empty
                // signature and ends the edits.
                sig.resize(at);
                break;
            }
        }
        Verdicts v = judge(installer, sig);
        if (v.oursSig != v.minisign) {
            disagreements++;
            ADD_FAILURE() << "minisign " << v.minisign << ", nós " << v.oursSig << " (" << v.why << ") em:\n"
                          << sig;
        }
        // Whatever the whole check accepts minisign must accept too, since the file-name rule can
        // only refuse more.
        if (v.ours) {
            EXPECT_TRUE(v.minisign);
        }
    }
    EXPECT_EQ(disagreements, 0);
}

// The reading of lines at its edges: length limits, "\r" and NUL bytes.
TEST_F(MinisignTest, LineReadingMatchesMinisign) {
    // `lineBytes` includes the line end: for 1023 the text is 1022 bytes, the 19 of the prefix
    // plus 1003 times 'a', and the "\n" makes up the rest.
    auto withUntrusted = [&](size_t lineBytes) {
        std::string line = "untrusted comment: ";
        line.resize(lineBytes - 1, 'a');
        return replaceLine(good, 0, line);
    };
    // Pins down that minisign accepts this length, so that agreement at 1023 cannot come from both
    // sides refusing. For 1024 only agreement is asked.
    EXPECT_TRUE(judge(installer, withUntrusted(1023)).minisign);
    for (size_t len : {1023, 1024}) {
        Verdicts v = judge(installer, withUntrusted(len));
        EXPECT_EQ(v.oursSig, v.minisign) << len;
    }
    auto lines = splitString(good, "\n");
    for (std::string tail : {"\r", "\r\r", ""}) {
        Verdicts v = judge(installer, replaceLine(good, 1, lines.at(1) + tail));
        EXPECT_EQ(v.oursSig, v.minisign) << tail.size();
    }
    // A NUL byte ends a line's text: fatal before the line end of lines 1 to 3, harmless in line 4.
    using namespace std::string_literals;
    for (size_t line : {0, 2, 3}) {
        // The `s` suffix keeps the bytes after the NUL; as a plain C string the literal would end
        // there and nothing would be appended.
        Verdicts v = judge(installer, replaceLine(good, line, lines.at(line) + "\0junk"s));
        EXPECT_EQ(v.oursSig, v.minisign) << line;
    }
    EXPECT_TRUE(judge(installer, replaceLine(good, 3, lines.at(3) + "\0junk"s)).oursSig);
    // The trusted comment ends at a "\r", as minisign reads it.
    Verdicts cut = judge(installer, replaceLine(good, 2, lines.at(2) + "\rmais texto"));
    EXPECT_EQ(cut.oursSig, cut.minisign);
}

// The word must match whole: a longer ending, a longer beginning and a prefix before "file:" are
// all refused. In the last case the blank splits "file:" from "a.bin", so neither word matches.
TEST(TrustedComment, NamesFileAsAWholeWord) {
    EXPECT_TRUE(trustedCommentNamesFile("timestamp:1\tfile:a.bin\thashed", "a.bin"));
    EXPECT_TRUE(trustedCommentNamesFile("file:a.bin", "a.bin"));
    EXPECT_TRUE(trustedCommentNamesFile("x file:a.bin", "a.bin"));
    EXPECT_FALSE(trustedCommentNamesFile("file:a.bin.old", "a.bin"));
    EXPECT_FALSE(trustedCommentNamesFile("file:xa.bin", "a.bin"));
    EXPECT_FALSE(trustedCommentNamesFile("myfile:a.bin", "a.bin"));
    EXPECT_FALSE(trustedCommentNamesFile("", "a.bin"));
    EXPECT_FALSE(trustedCommentNamesFile("file: a.bin", "a.bin"));
}

TEST(MinisignPublicKey, ParsesTheKeyMinisignPrints) {
    auto key = parseMinisignPublicKey("RWT8fxVRk/mNIMOxn2zWsaDkD4g0OjlYFZ4s3oWnKTtJz2RcvO+3IaDZ");
    ASSERT_TRUE(key.ok()) << key.error.message;
    EXPECT_EQ(minisignKeyIdText(key.value.keyId), "208DF99351157FFC");
    // The key without its last character. The 2 + 8 + 32 = 42 bytes of a key take exactly 56
    // base64 characters, so 55 cannot hold one.
    EXPECT_FALSE(parseMinisignPublicKey("RWT8fxVRk/mNIMOxn2zWsaDkD4g0OjlYFZ4s3oWnKTtJz2RcvO+3IaD").ok());
    EXPECT_FALSE(parseMinisignPublicKey("").ok());
    // A signature line is not a key.
    EXPECT_FALSE(parseMinisignPublicKey("RUT8fxVRk/mNIMOxn2zWsaDkD4g0OjlYFZ4s3oWnKTtJz2RcvO+3IaDZ").ok());
}

} // namespace
