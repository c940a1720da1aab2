/*
 * Runs configurarHostsEm on scratch files in place of /etc/hosts and checks what it prints, what
 * the file then holds and whether a record was left. The tests go through the fixture's configure,
 * which clears the old record, captures both output streams and hands everything back as one
 * Outcome. The cases cover appending, recognising an existing entry, unreadable input, failed
 * writes, a record that cannot be written and a linked file. Write failures are provoked on a
 * small tmpfs mounted within inPrivateMounts, whose callback reports back as text.
 */
#include "hosts.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/testing/private_mounts.h"
#include "comum/testing/scratch_dir.h"
#include "quilmar_settings.h"

#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string toUpper(std::string s) {
    // The cast matters where char is signed: std::toupper is undefined for a negative value other
    // than EOF, which a byte of 0x80 or more would become.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

struct Outcome {
    std::string out, err, content;
    bool recorded = false; // the record that the installer added the line
};

class Hosts : public testing::Test {
  protected:
    // Removes the record before the call, so that `recorded` speaks of this run alone and not of
    // an earlier one in the same test. Capture has to start before the call, since the messages go
    // straight to the process's streams.
    Outcome configure(const std::string& path) {
        ::unlink(record_.c_str());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        configurarHostsEm(path, record_);
        Outcome o;
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        o.content = readFile(path).value;
        // An unreadable record, such as the directory that one test puts in its place, counts as
        // not recorded. One that can be read must hold exactly the added line without its leading
        // new line.
        auto record = readFile(record_);
        o.recorded = record.ok();
        if (record.ok()) {
            EXPECT_EQ(record.value, "127.0.0.1\t" + std::string(settings::localServiceHost) + "\n");
        }
        return o;
    }

    // Declared first because the two paths below are built from it, and members are initialised in
    // order of declaration.
    ScratchDir dir_{"hosts-test-"};
    const std::string path_ = dir_.path() + "/hosts";
    const std::string record_ = dir_.path() + "/record";
};

} // namespace

TEST_F(Hosts, AppendsOnceOnALineOfItsOwn) {
    const std::string host(settings::localServiceHost);
    const std::string line = "\n127.0.0.1\t" + host + "\n";
    EXPECT_EQ(linhaHosts(), line);
    struct Case {
        const char* what;
        std::string before;
    };
    // The appended text starts with a new line in all three cases: after a final new line it
    // leaves a blank line, after "localhost" it ends that line, and in an empty file it makes the
    // first line blank.
    const Case cases[] = {{"final new line", "127.0.0.1\tlocalhost\n"},
                          {"no final new line", "127.0.0.1\tlocalhost"},
                          {"empty", ""}};
    for (const auto& c : cases) {
        ASSERT_FALSE(writeFile(path_, c.before, 0644));
        Outcome first = configure(path_);
        EXPECT_EQ(first.content, c.before + line) << c.what;
        EXPECT_EQ(first.out, "  /etc/hosts configurado.\n") << c.what;
        EXPECT_EQ(first.err, "") << c.what;
        EXPECT_TRUE(first.recorded) << c.what;
        // The second run must find the entry that the first one wrote and leave the file byte for
        // byte as it was.
        Outcome second = configure(path_);
        EXPECT_EQ(second.content, c.before + line) << c.what;
        EXPECT_EQ(second.out, "  /etc/hosts já configurado.\n") << c.what;
        EXPECT_FALSE(second.recorded) << c.what; // the line found is not taken for one of its own
    }
}

TEST_F(Hosts, OnlyAnEntryThatMapsTheNameCountsAsConfigured) {
    const std::string h(settings::localServiceHost);
    struct Case {
        const char* what;
        std::string before;
        bool configured;
    };
    const Case cases[] = {
        {"an administrator's address", "10.0.0.5 " + h + "\n", true},
        {"among other names, with a comment after", "127.0.0.1 localhost " + h + " # ours\n", true},
        {"another case", "127.0.0.1 " + toUpper(h) + "\n", true},
        {"a commented-out entry", "# 10.0.0.9 " + h + "\n", false},
        {"in the comment of another entry", "127.0.0.1 localhost # " + h + "\n", false},
        {"a longer name before it", "127.0.0.1 my." + h + "\n", false},
        {"a longer name after it", "127.0.0.1 " + h + ".example\n", false},
        {"the name alone, with no address", h + "\n", false},
    };
    for (const auto& c : cases) {
        // An unrelated valid entry comes first, so the search has to go past a line that does not
        // match before it reaches the one under test.
        const std::string before = "127.0.0.1 localhost\n" + c.before;
        ASSERT_FALSE(writeFile(path_, before, 0644));
        Outcome o = configure(path_);
        // An entry that counts leaves the file untouched and no record; otherwise the new line
        // goes after the existing text, which is kept even where it mentions the name.
        EXPECT_EQ(o.content, c.configured ? before : before + linhaHosts()) << c.what;
        EXPECT_EQ(o.out, c.configured ? "  /etc/hosts já configurado.\n" : "  /etc/hosts configurado.\n")
            << c.what;
        EXPECT_EQ(o.recorded, !c.configured) << c.what;
    }
}

TEST_F(Hosts, UnreadableOrMissingFileOnlyWarns) {
    Outcome missing = configure(path_);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "  Aviso: não foi possível ler /etc/hosts: open " + path_ + ": No such file or directory\n");
    EXPECT_FALSE(pathExists(path_)); // never created
    EXPECT_FALSE(missing.recorded);

    ASSERT_EQ(::mkdir(path_.c_str(), 0755), 0); // opens, but cannot be read
    Outcome dir = configure(path_);
    EXPECT_EQ(dir.out, "");
    // Only the start is compared, up to the failing operation: "read" here, against "open" for the
    // missing file, shows that the two failures are told apart.
    EXPECT_TRUE(dir.err.starts_with("  Aviso: não foi possível ler /etc/hosts: read ")) << dir.err;
}

TEST_F(Hosts, AWriteThatFailsIsAWarningAndNeverConfigured) {
    // /etc on a full file system, and /etc mounted read-only: the file stays as it was.
    struct Case {
        const char* what;
        bool readOnly; // else full
        const char* cause;
    };
    const Case cases[] = {{"full", false, "No space left"}, {"read-only", true, "Read-only"}};
    const std::string etc = dir_.path() + "/etc";
    ASSERT_EQ(::mkdir(etc.c_str(), 0755), 0);
    for (const auto& c : cases) {
        // The callback returns the first thing that went wrong, and an empty string when all went
        // well, so that a failed mount or check appears as text in the expectation after it.
        std::string failure = inPrivateMounts([&]() -> std::string {
            if (::mount("tmpfs", etc.c_str(), "tmpfs", 0, "size=64k") != 0)
                return std::string("mount: ") + std::strerror(errno);
            const std::string hosts = etc + "/hosts";
            // Written while the file system still has room and is writable; neither would hold
            // after the next step.
            const std::string before = "127.0.0.1\tlocalhost\n";
            if (Error e = writeFile(hosts, before, 0644))
                return e.message;
            if (c.readOnly) {
                if (::mount(nullptr, etc.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                    return std::string("remount ro: ") + std::strerror(errno);
            } else {
                (void)writeFile(etc + "/filler", std::string(64 * 1024, 'x'), 0644); // fails when full
                (void)appendRegularFile(etc + "/filler2", std::string(64 * 1024, 'x'), 0644);
            }
            // The record's path lies outside the mounted directory, so only the hosts file is
            // affected by the full or read-only file system.
            Outcome o = configure(hosts);
            if (o.out != "")
                return "told the user: " + o.out;
            if (!o.err.starts_with("  Aviso: não foi possível escrever em /etc/hosts: ") ||
                o.err.find(c.cause) == std::string::npos)
                return "warning: " + o.err;
            if (o.content != before)
                return "content changed: " + o.content;
            return "";
        });
        EXPECT_EQ(failure, "") << c.what;
    }
}

TEST_F(Hosts, ARecordThatCannotBeWrittenIsAWarning) {
    ASSERT_FALSE(writeFile(path_, "127.0.0.1\tlocalhost\n", 0644));
    ASSERT_EQ(::mkdir(record_.c_str(), 0755), 0); // nothing can be renamed over it
    Outcome o = configure(path_);
    // The entry stays in place and success is still printed: a missing record affects only what
    // the uninstaller can later recognise.
    EXPECT_EQ(o.content, "127.0.0.1\tlocalhost\n" + linhaHosts());
    EXPECT_EQ(o.out, "  /etc/hosts configurado.\n");
    EXPECT_TRUE(o.err.starts_with("  Aviso: não foi possível registrar a linha adicionada a /etc/hosts ("))
        << o.err;
    EXPECT_TRUE(o.err.ends_with("; a desinstalação a deixará no arquivo.\n")) << o.err;
    EXPECT_FALSE(o.recorded);
}

TEST_F(Hosts, ALinkedFileStaysALinkWithItsMode) {
    // Mode 0640 differs from the 0644 used elsewhere in these tests, so a replacement that fell
    // back to a default mode would show.
    ASSERT_FALSE(writeFile(path_ + ".real", "127.0.0.1\tlocalhost\n", 0640));
    ASSERT_EQ(::symlink((path_ + ".real").c_str(), path_.c_str()), 0);
    Outcome o = configure(path_);
    EXPECT_EQ(o.out, "  /etc/hosts configurado.\n");
    struct stat st {};
    // lstat looks at the link itself and stat at the file behind it; both are needed, as replacing
    // the link with a plain file would pass the second check alone.
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(o.content, "127.0.0.1\tlocalhost\n" + linhaHosts());
}
