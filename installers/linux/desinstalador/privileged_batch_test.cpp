/*
 * Checks the privileged batch and the command capture beneath it. The batch tests set up a fake
 * system with chosen privilege tools and answers, run a few lines, then compare the recorded
 * calls, the log and the captured result. The capture tests swap the process's own standard
 * streams for files, to see what reaches the terminal and what only the result holds. The mode is
 * a global, so a test that turns it on must turn it off again.
 */
#include "privileged_batch.h"

#include "cli_mode.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "fake_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(PrivilegedBatch, OneScriptThroughTheFirstToolFound) {
    FakeSystem fs;
    const std::vector<std::string> lines = {"rm -f '/opt/a b'", "DEBIAN_FRONTEND=noninteractive apt-get x"};
    const std::string script = "rm -f '/opt/a b'\nDEBIAN_FRONTEND=noninteractive apt-get x";

    struct Case {
        bool pkexec, sudo;
        const char* expectedTool;
    };
    for (const Case c : {Case{true, true, "pkexec"}, Case{false, true, "sudo"}}) {
        // A fresh system for each case, so that the single expected call and the log come from
        // this run alone.
        FakeSystem one;
        one.setPrivilegeTools(c.pkexec, c.sudo);
        CapturedRun run = runPrivilegedBatch(lines);
        EXPECT_FALSE(run.error) << run.error.message;
        auto calls = one.privilegeCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].tool, c.expectedTool);
        EXPECT_EQ(calls[0].args, (std::vector<std::string>{"bash", "-c", script}));
        EXPECT_NE(one.homeLog().find("[uninstall] privileged batch:\n" + script + "\n"), std::string::npos);
    }
}

TEST(PrivilegedBatch, EmptyListRunsNothing) {
    FakeSystem fs;
    CapturedRun run = runPrivilegedBatch({});
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(fs.privilegeCalls().empty());
    EXPECT_EQ(fs.homeLog(), "");
}

// The tool's answer is status 126 with a message: the status becomes the error and the message
// stays in the output.
TEST(PrivilegedBatch, RefusedAuthenticationIsAnError) {
    FakeSystem fs;
    fs.setPrivilegeAnswer(126, "Error executing command as another user: Not authorized\n");
    CapturedRun run = runPrivilegedBatch({"true"});
    EXPECT_EQ(run.error.message, "exit status 126");
    EXPECT_EQ(run.output, "Error executing command as another user: Not authorized\n");
}

// Without pkexec and sudo the script runs with our own rights, its lines as given (checking each step
// is the batch lines' own part, see removal_plan.h).
TEST(PrivilegedBatch, WithoutPrivilegeToolsBashRunsEveryLine) {
    FakeSystem fs;
    fs.setPrivilegeTools(false, false);
    const std::string mark = joinPath(fs.home(), "mark");
    // bash goes on after "false" and ends with the status of the last line, here 0, so the run
    // counts as a success. The mark file proves that the middle line ran.
    CapturedRun failingFirst = runPrivilegedBatch({"false", "echo ran > '" + mark + "'", "true"});
    EXPECT_FALSE(failingFirst.error);
    EXPECT_EQ(readText(mark), "ran\n");

    // With the failure on the last line its status 3 is the script's own. Standard output and
    // error arrive in one text.
    CapturedRun failingLast = runPrivilegedBatch({"true", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(failingLast.error.message, "exit status 3");
    EXPECT_EQ(failingLast.output, "out\nerr\n");
    EXPECT_TRUE(fs.privilegeCalls().empty());
}

// Captures our own standard output and error (and gives a standard input) around one call.
struct OwnStreams {
    std::string dir;
    // Member initialisers run before the constructor's body, so the real streams are saved before
    // any redirect replaces them.
    int savedIn = ::dup(0), savedOut = ::dup(1), savedErr = ::dup(2);
    std::string outPath, errPath;

    explicit OwnStreams(const std::string& tmp, const std::string& input) : dir(tmp) {
        outPath = joinPath(dir, "stdout");
        errPath = joinPath(dir, "stderr");
        std::string inPath = joinPath(dir, "stdin");
        (void)writeFile(inPath, input, 0644);
        redirect(inPath, 0, O_RDONLY);
        redirect(outPath, 1, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(errPath, 2, O_WRONLY | O_CREAT | O_TRUNC);
    }
    // Puts the saved streams back before closing the copies; without this, later test output would
    // still go into the files.
    ~OwnStreams() {
        ::dup2(savedIn, 0);
        ::dup2(savedOut, 1);
        ::dup2(savedErr, 2);
        ::close(savedIn);
        ::close(savedOut);
        ::close(savedErr);
    }
    static void redirect(const std::string& path, int target, int flags) {
        // The mode counts only when the flags create the file. After dup2 the target number keeps
        // the file open, so the first descriptor can go.
        int fd = ::open(path.c_str(), flags, 0644);
        ::dup2(fd, target);
        ::close(fd);
    }
};

TEST(RunCmdCapture, TerminalModeSharesTheTerminal) {
    FakeSystem fs;
    fs.linkTool("sleep");
    // Two pipes keep the streams apart; the pause makes the order of arrival certain.
    const std::vector<std::string> cmd = {"bash", "-c",
                                          "read -r line; echo \"got:$line\"; sleep 0.2; echo oops >&2"};
    std::string terminalOut, terminalErr;
    CapturedRun run;
    {
        // The inner block ends the redirection before the expectations, so their messages reach
        // the real output.
        OwnStreams streams(fs.home(), "hello\n");
        cliMode = true;
        run = runCmdCapture(cmd);
        cliMode = false;
        terminalOut = readText(streams.outPath);
        terminalErr = readText(streams.errPath);
    }
    EXPECT_FALSE(run.error);
    EXPECT_EQ(run.output, "got:hello\noops\n");
    EXPECT_EQ(terminalOut, "got:hello\n");
    EXPECT_EQ(terminalErr, "oops\n");
}

// The mode is off here, so the "hello" waiting on our own input must not reach the command: its
// read meets the end of input and prints "got:" with nothing after it.
TEST(RunCmdCapture, WindowModeCapturesAllWithEmptyInput) {
    FakeSystem fs;
    const std::vector<std::string> cmd = {"bash", "-c",
                                          "read -r line; echo \"got:$line\"; echo oops >&2; exit 4"};
    std::string terminalOut, terminalErr;
    CapturedRun run;
    {
        OwnStreams streams(fs.home(), "hello\n");
        run = runCmdCapture(cmd);
        terminalOut = readText(streams.outPath);
        terminalErr = readText(streams.errPath);
    }
    EXPECT_EQ(run.error.message, "exit status 4");
    EXPECT_EQ(run.output, "got:\noops\n");
    EXPECT_EQ(terminalOut, "");
    EXPECT_EQ(terminalErr, "");
}

TEST(RunCmdCapture, MissingProgramIsAnError) {
    FakeSystem fs;
    CapturedRun run = runCmdCapture({"no-such-program-here"});
    EXPECT_TRUE(run.error);
}

} // namespace
