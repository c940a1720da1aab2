#include "comum/durable_write.h"
#include "comum/process.h"

#include "comum/files.h"
#include "comum/testing/scratch_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A program that cannot be started is reported with its real cause; only one that is nowhere keeps the
// message of a search that found nothing.
TEST(ProcessStartError, NamesTheCause) {
    const ScratchDir scratch("process-test-");
    const std::string& dir = scratch.path();
    ASSERT_FALSE(writeFile(dir + "/java", "#!/bin/sh\n", 0644));
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", ("/nonexistent:" + dir).c_str(), 1);

    struct Case {
        std::string program;
        std::string message;
    };
    const Case cases[] = {
        {"kovant-nowhere", "exec: \"kovant-nowhere\": arquivo executável não encontrado no $PATH"},
        {dir + "/missing", "exec: \"" + dir + "/missing\": arquivo executável não encontrado no $PATH"},
        {dir + "/java",
         "exec: \"" + dir + "/java\": o arquivo existe mas não é executável (sem permissão de execução)"},
        {"java", "exec: \"java\": " + dir +
                     "/java: o arquivo existe mas não é executável (sem permissão de execução)"},
        {dir + "/folder", "exec: \"" + dir + "/folder\": é um diretório, não um programa"},
        {"/dev/null", "exec: \"/dev/null\": não é um arquivo comum"},
    };
    for (const Case& c : cases) {
        ProcessResult r = runProcess({.argv = {c.program}});
        EXPECT_EQ(r.startError.message, c.message) << c.program;
        auto started = startProcess({.argv = {c.program}});
        EXPECT_EQ(started.error.message, c.message) << c.program;
    }
    ::setenv("PATH", savedPath.c_str(), 1);
}

// A program held past its limit is killed with everything it started, whether the caller waits on its
// output (a child still holding the pipe) or only on its end; one that ends in time is left alone.
TEST(ProcessTimeLimit, KillsTheWholeGroupAtTheLimit) {
    struct Case {
        std::string script;
        Stream out;
        bool timedOut;
        std::string captured;
    };
    const Case cases[] = {
        {"echo pronto", Stream::Capture, false, "pronto\n"},
        {"echo antes; sleep 1000 & wait", Stream::Capture, true, "antes\n"},
        {"(sleep 1000; echo nunca) & echo antes", Stream::Capture, true, "antes\n"},
        {"sleep 1000", Stream::Null, true, ""},
    };
    for (const Case& c : cases) {
        ProcessResult r = runProcess({.argv = {"sh", "-c", c.script},
                                      .in = Stream::Null,
                                      .out = c.out,
                                      .timeLimit = std::chrono::milliseconds(300)});
        EXPECT_EQ(r.timedOut, c.timedOut) << c.script;
        EXPECT_EQ(r.success(), !c.timedOut) << c.script;
        EXPECT_EQ(r.out, c.captured) << c.script;
        if (c.timedOut) {
            EXPECT_EQ(r.describe(), "tempo limite esgotado");
        }
    }
}

} // namespace
