#include "hosts_cleanup.h"

#include "comum/files.h"
#include "comum/process.h"
#include "quilmar_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const std::string kHost(settings::localServiceHost);

// Applies the cleanup line with the real sed to a copy of `before` and returns the file afterwards.
std::string cleaned(const std::string& before, const std::string& host = kHost) {
    char tmpl[] = "/tmp/qk-hosts-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ::close(fd);
    std::string path = tmpl;
    (void)writeFile(path, before, 0644);
    auto cmd = hostsCleanupCmd(before, host, path);
    if (cmd) {
        ProcessSpec procSpec;
        procSpec.argv = {"sh", "-c", *cmd};
        procSpec.out = Stream::Capture;
        procSpec.err = Stream::Capture;
        ProcessResult res = runProcess(procSpec);
        EXPECT_TRUE(res.success()) << res.err;
    }
    std::string after = readFile(path).value;
    ::unlink(path.c_str());
    return after;
}

const std::string kBase = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost\n";

struct HostsCase {
    const char* what;
    std::string before;
    std::string after;
};

TEST(HostsCleanup, RemovesOnlyTheWholeHostField) {
    const std::string h = kHost;
    const std::vector<HostsCase> cases = {
        {"the installer's entry, after a final new line", kBase + "\n127.0.0.1\t" + h + "\n", kBase},
        {"the installer's entry, the file had no final new line",
         "127.0.0.1\tlocalhost\n127.0.0.1\t" + h + "\n", "127.0.0.1\tlocalhost\n"},
        {"a longer name that ends with ours survives", kBase + "10.0.0.1 x" + h + "\n",
         kBase + "10.0.0.1 x" + h + "\n"},
        {"a longer name that begins with ours survives", kBase + "10.0.0.2 " + h + ".example\n",
         kBase + "10.0.0.2 " + h + ".example\n"},
        {"a dot is a dot, not any character", kBase + "10.0.0.3 localXquilmar-kovantXcomXbr\n",
         kBase + "10.0.0.3 localXquilmar-kovantXcomXbr\n"},
        {"a comment that names the host stays", kBase + "# " + h + " is ours\n",
         kBase + "# " + h + " is ours\n"},
        {"a commented-out entry stays", kBase + "#127.0.0.1 " + h + "\n", kBase + "#127.0.0.1 " + h + "\n"},
        {"an entry with a trailing comment goes", kBase + "127.0.0.1  " + h + "   # Quilmar\n", kBase},
        {"among other names only ours goes", kBase + "127.0.0.1 localhost " + h + " other\n",
         kBase + "127.0.0.1 localhost other\n"},
        {"ours first among others", "127.0.0.1\t" + h + "\tlocalhost\n", "127.0.0.1\tlocalhost\n"},
        {"the name in the comment of another line stays", "127.0.0.1 localhost # not " + h + "\n",
         "127.0.0.1 localhost # not " + h + "\n"},
        {"an IPv6 entry of ours goes too", kBase + "::1 " + h + "\n", kBase},
        {"only one empty line goes with the entry",
         kBase + "\n\n127.0.0.1\t" + h + "\n" + "192.168.0.9 printer\n",
         kBase + "\n" + "192.168.0.9 printer\n"},
        {"an empty line before another entry stays", kBase + "\n192.168.0.9 printer\n",
         kBase + "\n192.168.0.9 printer\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleaned(c.before), c.after) << c.what;
}

TEST(HostsCleanup, NoLineWithoutTheName) {
    EXPECT_FALSE(hostsCleanupCmd(kBase, kHost, "/etc/hosts"));
    EXPECT_FALSE(hostsCleanupCmd("", kHost, "/etc/hosts"));
    auto line = hostsCleanupCmd(kBase + "127.0.0.1\t" + kHost + "\n", kHost, "/etc/hosts");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("sed -i -E -e ")) << *line;
    EXPECT_TRUE(line->ends_with(" '/etc/hosts'")) << *line;
}

TEST(HostsCleanup, RegexCharactersInTheNameAreLiteral) {
    const std::string odd = "a+b.c[1]*(x)|y^$/z?{2}";
    const std::string before = "127.0.0.1 " + odd + "\n127.0.0.1 aab.c1\n127.0.0.1 a+bXc[1]*(x)|y^$/z?{2}\n";
    EXPECT_EQ(cleaned(before, odd), "127.0.0.1 aab.c1\n127.0.0.1 a+bXc[1]*(x)|y^$/z?{2}\n");
}

} // namespace
