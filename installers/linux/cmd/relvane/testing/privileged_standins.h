// Stand-ins for the privilege tool and the installer file, for screen tests that run the real
// installer step: "pkexec" records its arguments and runs them, the installer prints and answers
// with the status named by INSTALLER_STATUS.
#pragma once
#include "comum/durable_write.h"
#include "testing/screen_test_support.h"

namespace screen_test {

class PrivilegedRunTest : public ScreenTest {
  protected:
    void SetUp() override {
        ScreenTest::SetUp();
        record = dir_ + "/record";
        EXPECT_FALSE(makeDirs(record, 0755));
        ::setenv("STANDIN_RECORD", record.c_str(), 1);
        ::unsetenv("INSTALLER_STATUS");
        installer = dir_ + "/Quilmar-Kovant-4.5.1-Linux-x86_64.bin";
        EXPECT_FALSE(writeFile(installer,
                               "#!/bin/sh\necho \"instalador: $*\"\necho 'aviso do instalador' >&2\nexit "
                               "${INSTALLER_STATUS:-0}\n",
                               0755));
    }
    void TearDown() override {
        ::unsetenv("STANDIN_RECORD");
        ::unsetenv("INSTALLER_STATUS");
        ScreenTest::TearDown();
    }
    // "pkexec" that records "$1 $2" and the script, then runs it (or answers `status` without running).
    void addPkexec(int status = -1) {
        std::string body = "#!/bin/sh\nn=$(ls \"$STANDIN_RECORD\" | grep -c '^script')\n"
                           "printf '%s' \"$3\" > \"$STANDIN_RECORD/script$n\"\n"
                           "printf '%s %s' \"$1\" \"$2\" > \"$STANDIN_RECORD/args$n\"\n";
        if (status >= 0)
            body += "exit " + std::to_string(status) + "\n";
        else
            body += "exec \"$1\" \"$2\" \"$3\"\n";
        addTool("pkexec", body);
    }
    // An installer that runs until the test lets it finish (`letInstallerFinish`), or until the test's
    // directory is gone: the screen may start the file once more, detached, as the new version, and that
    // copy must not outlive the test (it holds the test's output open).
    static std::string waitingInstaller() {
        return "#!/bin/sh\nwhile [ -d \"$STANDIN_RECORD\" ] && [ ! -e \"$STANDIN_RECORD/finish\" ]; do "
               "sleep 0.05; done\necho instalado\n";
    }
    void letInstallerFinish() { EXPECT_FALSE(writeFile(record + "/finish", "", 0644)); }
    std::string script(int n = 0) { return readText(record + "/script" + std::to_string(n)); }
    int runs() {
        int n = 0;
        while (pathExists(record + "/script" + std::to_string(n)))
            ++n;
        return n;
    }
    // Files that a run left in the temporary directory.
    std::vector<std::string> tmpLeftovers() {
        auto names = listDirectory(tmp);
        return names.ok() ? names.value : std::vector<std::string>{};
    }

    std::string record, installer;
};

} // namespace screen_test
