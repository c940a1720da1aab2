/*
 * Checks the removal of the installer's hosts entry by running the generated shell line on real
 * files and comparing the bytes left behind. The text cases go through one helper that works on a
 * temporary copy; the others build a scratch directory to show what happens with a link, a mounted
 * file, a full disk and a path that cannot be read. Where only the decision matters, the command
 * is built for /etc/hosts but not run, so the machine's own file is not touched.
 */
#include "hosts_cleanup.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/testing/private_mounts.h"
#include "comum/testing/scratch_dir.h"
#include "quilmar_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kHost(settings::localServiceHost);
constexpr const char* kScratchPrefix = "qk-hosts-dir-";

// Applies the cleanup line with the real sed to a copy of `before` and returns the file afterwards.
std::string cleaned(const std::string& before, const std::string& host = kHost) {
    // A writable array, since mkstemp puts the final name in place of the X characters.
    char tmpl[] = "/tmp/qk-hosts-XXXXXX";
    // mkstemp creates the file to reserve its name; the descriptor is not needed, as the text is
    // written and read by path.
    int fd = ::mkstemp(tmpl);
    ::close(fd);
    std::string path = tmpl;
    (void)writeFile(path, before, 0644);
    auto cmd = hostsCleanupCmd(before, host, path);
    // Without the exact entry there is no command, and the file comes back as it was written.
    if (cmd) {
        ProcessSpec procSpec;
        procSpec.argv = {"sh", "-c", *cmd};
        procSpec.out = Stream::Capture;
        procSpec.err = Stream::Capture;
        ProcessResult res = runProcess(procSpec);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function
        // cannot do.
        EXPECT_TRUE(res.success()) << res.err;
    }
    // Read by path again, because the rewrite normally renames a new file over the old one.
    std::string after = readFile(path).value;
    ::unlink(path.c_str());
    return after;
}

// Ends with a new line, so a further "\n" before the entry makes the empty line that the installer
// writes above it.
const std::string kBase = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n";

struct HostsCase {
    const char* what;
    std::string before;
    std::string after;
};

TEST(HostsCleanup, RemovesOnlyTheInstallersEntry) {
    const std::string h = kHost;
    const std::string entry = "127.0.0.1\t" + h;
    // The cases reach the three sed rules in turn. With an empty line above, the first rule takes
    // that line and the entry. In "localhost\n<entry>\n" there is none, so the second rule also
    // drops the new line before the entry. With other text after the entry and no empty line
    // above, the third rule takes the entry alone. The cases without an exact entry line, such as
    // the one with a comment after it, get no command at all.
    const std::vector<HostsCase> cases = {
        {"after a final new line: the empty line above goes too", kBase + "\n" + entry + "\n", kBase},
        {"the file had no final new line: restored without one", "127.0.0.1\tlocalhost\n" + entry + "\n",
         "127.0.0.1\tlocalhost"},
        {"the file was empty", "\n" + entry + "\n", ""},
        {"the file ended with an empty line", kBase + "\n\n" + entry + "\n", kBase + "\n"},
        {"lines added after the entry stay", kBase + "\n" + entry + "\n192.168.0.9 printer\n",
         kBase + "192.168.0.9 printer\n"},
        {"an administrator's line added later stays", kBase + "\n" + entry + "\n10.0.0.5 " + h + "\n",
         kBase + "10.0.0.5 " + h + "\n"},
        {"the entry in the middle without an empty line above", kBase + entry + "\nx y\n", kBase + "x y\n"},
        {"the entry at the end without its new line", kBase + "\n" + entry, kBase},
        {"a shared line stays whole", kBase + "\n" + entry + "\n127.0.0.1 localhost " + h + " other\n",
         kBase + "127.0.0.1 localhost " + h + " other\n"},
        {"an entry written with a space stays", kBase + "\n" + entry + "\n127.0.0.1 " + h + "\n",
         kBase + "127.0.0.1 " + h + "\n"},
        {"an entry with a comment after it stays", kBase + entry + " # nosso\n",
         kBase + entry + " # nosso\n"},
        {"a commented-out entry stays", kBase + "\n" + entry + "\n#" + entry + "\n",
         kBase + "#" + entry + "\n"},
        {"a longer name stays", kBase + "\n" + entry + "\n" + entry + ".example\n",
         kBase + entry + ".example\n"},
        {"of two copies the installer's, the last one with the empty line above, goes",
         kBase + entry + "\nx y\n\n" + entry + "\n", kBase + entry + "\nx y\n"},
        {"of two copies without an empty line the last goes", kBase + entry + "\nx y\n" + entry + "\nz\n",
         kBase + entry + "\nx y\nz\n"},
        {"a dot is a dot, not any character", kBase + "127.0.0.1\tlocalXquilmar-kovantXcomXbr\n",
         kBase + "127.0.0.1\tlocalXquilmar-kovantXcomXbr\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleaned(c.before), c.after) << c.what;
}

TEST(HostsCleanup, NoLineWithoutTheInstallersEntry) {
    // Each text misses the exact line in one way: nothing naming the host, no text, another
    // address, a space for the tab, or a character before the address.
    for (const std::string& text :
         {kBase, std::string(), kBase + "10.0.0.5 " + kHost + "\n", kBase + "127.0.0.1 " + kHost + "\n",
          kBase + "x127.0.0.1\t" + kHost + "\n"})
        EXPECT_FALSE(hostsCleanupCmd(text, kHost, "/etc/hosts")) << text;
    auto line = hostsCleanupCmd(kBase + "127.0.0.1\t" + kHost + "\n", kHost, "/etc/hosts");
    ASSERT_TRUE(line);
    // The path must reach the shell in quotes, and the link must be resolved before anything is
    // written.
    EXPECT_TRUE(line->starts_with("hosts_real=$(readlink -e -- '/etc/hosts') && ")) << *line;
}

// The entry goes only on the installer's record that it added it: an administrator's identical line and
// the line of an installation made before the record stay, and are logged as kept.
TEST(HostsCleanup, OnlyARecordedEntryGoes) {
    const std::string entry = "127.0.0.1\t" + kHost;
    const std::string admin = "10.0.0.5 " + kHost;
    // The administrator's line names the same host with another address, so it is reported as kept
    // whether or not the entry goes.
    const std::string text = kBase + admin + "\n\n" + entry + "\n";
    const std::string record = entry + "\n";
    struct Case {
        const char* what;
        std::optional<std::string> record;
        bool removes;
        std::vector<std::string> kept;
    };
    // Without a matching record both lines are kept, in file order; with one, the entry leaves the
    // kept list because the command removes it. An empty record counts the same as none.
    const Case cases[] = {
        {"recorded", record, true, {admin}},
        {"no record", std::nullopt, false, {admin, entry}},
        {"an empty record", std::string(), false, {admin, entry}},
        {"a record of another name", "127.0.0.1\tother.example\n", false, {admin, entry}},
    };
    for (const Case& c : cases) {
        HostsCleanup plan = planHostsCleanup(text, c.record, kHost, "/etc/hosts");
        EXPECT_EQ(plan.command.has_value(), c.removes) << c.what;
        EXPECT_EQ(plan.keptLines, c.kept) << c.what;
    }
}

// Gives the status of the whole shell line, with its error text for the failure messages.
ProcessResult runLine(const std::string& line) {
    return runProcess({.argv = {"sh", "-c", line}, .out = Stream::Capture, .err = Stream::Capture});
}

TEST(HostsCleanup, ReplacesTheLinksTargetAndKeepsTheLinkOwnerAndMode) {
    const ScratchDir scratch(kScratchPrefix);
    const std::string& dir = scratch.path();
    const std::string real = dir + "/real-hosts";
    const std::string link = dir + "/hosts";
    // Mode 0640 differs from the 0600 that mktemp gives a new file, so the comparison below fails
    // if the mode is not carried over.
    ASSERT_FALSE(writeFile(real, kBase + "\n127.0.0.1\t" + kHost + "\n", 0640));
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);

    // Built with the link's path, so the command itself has to find the target.
    auto cmd = hostsCleanupCmd(readFile(link).value, kHost, link);
    ASSERT_TRUE(cmd);
    ProcessResult res = runLine(*cmd);
    EXPECT_TRUE(res.success()) << res.err;

    struct stat linkSt {};
    struct stat after {};
    // lstat looks at the link itself: a rename over the link's own path would have left a regular
    // file here.
    ASSERT_EQ(::lstat(link.c_str(), &linkSt), 0);
    EXPECT_TRUE(S_ISLNK(linkSt.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(readFile(real).value, kBase);
    // The temporary file is made beside the target, which is this same directory, so a leftover
    // would appear in the listing.
    EXPECT_EQ(listDirectory(dir).value, (std::vector<std::string>{"hosts", "real-hosts"}))
        << "no temporary file left";
}

TEST(HostsCleanup, AMountedFileIsRewrittenInPlaceAndAFullDiskIsAFailure) {
    const ScratchDir scratch(kScratchPrefix);
    const std::string etc = scratch.path() + "/etc";
    const std::string source = scratch.path() + "/container-hosts";
    ASSERT_EQ(::mkdir(etc.c_str(), 0755), 0);
    const std::string before = kBase + "\n127.0.0.1\t" + kHost + "\n";
    ASSERT_FALSE(writeFile(source, before, 0644));
    // The steps run with private mounts and report by text: an empty string is success, anything
    // else says which step failed.
    std::string failure = inPrivateMounts([&]() -> std::string {
        // Kept to 64 KiB so that it can be filled further down.
        if (::mount("tmpfs", etc.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("mount tmpfs: ") + std::strerror(errno);
        // A file bind-mounted over the hosts file, as a container has it.
        const std::string hosts = etc + "/hosts";
        // A bind mount of a file needs an existing file to be mounted on.
        if (Error e = writeFile(hosts, "", 0644))
            return e.message;
        if (::mount(source.c_str(), hosts.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("bind mount: ") + std::strerror(errno);
        // A mount point cannot be renamed over, so mv fails and the line takes its other branch:
        // dd over the old content, then truncate to the new, shorter length.
        ProcessResult mounted = runLine(*hostsCleanupCmd(before, kHost, hosts));
        if (!mounted.success())
            return "mounted file: " + mounted.err;
        // Read through the source and not the mount: the change shows here only if the mounted
        // file itself was written.
        if (readFile(source).value != kBase)
            return "mounted file not rewritten: " + readFile(source).value;

        // /etc full: the line fails and the file stays whole.
        const std::string other = etc + "/other-hosts";
        // Written while there is still room; the two fillers after it ask for more than the disk
        // holds, so their results are ignored.
        if (Error e = writeFile(other, before, 0644))
            return e.message;
        (void)writeFile(etc + "/filler", std::string(64 * 1024, 'x'), 0644);
        (void)appendRegularFile(etc + "/filler2", std::string(64 * 1024, 'x'), 0644);
        // With no room for the temporary copy, the chain of commands stops before mv or dd, and
        // the old file is not touched.
        ProcessResult full = runLine(*hostsCleanupCmd(before, kHost, other));
        if (full.success())
            return "a rewrite on a full disk was reported as done";
        if (readFile(other).value != before)
            return "content lost: " + readFile(other).value;
        return "";
    });
    EXPECT_EQ(failure, "");
}

TEST(HostsCleanup, AFailedRewriteIsAFailure) {
    // A hosts path that names a directory cannot be read by sed: the line ends with a failure.
    const ScratchDir scratch(kScratchPrefix);
    const std::string& dir = scratch.path();
    // Whether there is a command depends on the text passed in, not on the path, so a directory
    // still gets one.
    auto cmd = hostsCleanupCmd("127.0.0.1\t" + kHost + "\n", kHost, dir);
    ASSERT_TRUE(cmd);
    ProcessResult res =
        runProcess({.argv = {"sh", "-c", *cmd}, .out = Stream::Capture, .err = Stream::Capture});
    // The line removes its temporary file last, and that succeeds; the failure is seen only
    // because the status was saved before it and tested at the end.
    EXPECT_FALSE(res.success());
}

TEST(HostsCleanup, RegexCharactersInTheNameAreLiteral) {
    // Holds the characters that an extended regular expression reads specially, and "/", which
    // would end the sed pattern early if it were not escaped.
    const std::string odd = "a+b.c[1]*(x)|y^$/z?{2}";
    // Only the first line is the literal name. The third differs from it by an "X" where the name
    // has a dot, which an unescaped dot would accept. The entry opens the file, so it goes by the
    // third rule, whose prefix may be absent.
    const std::string before =
        "127.0.0.1\t" + odd + "\n127.0.0.1\taab.c1\n127.0.0.1\ta+bXc[1]*(x)|y^$/z?{2}\n";
    EXPECT_EQ(cleaned(before, odd), "127.0.0.1\taab.c1\n127.0.0.1\ta+bXc[1]*(x)|y^$/z?{2}\n");
}

} // namespace
