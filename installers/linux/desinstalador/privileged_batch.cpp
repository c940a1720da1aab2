/*
 * Joins shell lines into one script, logs it, and runs it through the first privilege tool found,
 * returning what the run captured.
 */
#include "privileged_batch.h"

#include "comum/text.h"
#include "detection.h"
#include "uninstall_log.h"

std::string privilegedScript(const std::vector<std::string>& shellCmds) {
    return joinStrings(shellCmds, "\n");
}

CapturedRun runPrivilegedBatch(const std::vector<std::string>& shellCmds,
                               const std::function<void()>& whileWaiting) {
    if (shellCmds.empty())
        return {};
    std::string script = privilegedScript(shellCmds);
    logUninstallText("privileged batch:\n" + script);
    // The script travels as one argument after "-c", so it needs no further quoting.
    if (commandExists("pkexec"))
        return runCmdCapture({"pkexec", "bash", "-c", script}, whileWaiting);
    if (commandExists("sudo"))
        return runCmdCapture({"sudo", "bash", "-c", script}, whileWaiting);
    return runCmdCapture({"bash", "-c", script}, whileWaiting);
}
