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

} // namespace
