/*
 * Starts the program again under the first privilege tool found on the path, sudo before pkexec,
 * with the same arguments, and waits for it. With neither tool present it ends with the command
 * the user should type.
 */
#include "elevation.h"

#include "comum/process.h"
#include "comum/text.h"
#include "console.h"
#include "installer_options.h"

#include <cstdio>
#include <cstdlib>

bool temDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

void reExecComSudo() {
    auto self = executablePath();
    if (!self.ok())
        fatalf("não foi possível determinar o caminho do executável: %s", self.error.message.c_str());

    std::vector<std::string> candidates = {"sudo"};
    if (temDisplay())
        candidates.push_back("pkexec");
    for (const auto& tool : candidates) {
        if (!onPath(tool))
            continue;
        std::vector<std::string> argv = {tool, self.value};
        for (const auto& a : installerOptions().args)
            argv.push_back(a);
        // Text still in the buffers would otherwise appear after the child's own output.
        std::fflush(stdout);
        std::fflush(stderr);
        ProcessResult r = runProcess({.argv = argv});
        // A negative code has no place in an exit status, so it becomes 255.
        if (r.started() && r.exitCode != 0)
            std::exit(r.exitCode < 0 ? 255 : r.exitCode);
        std::exit(0);
    }
    std::vector<std::string> cmd = {installerOptions().argv0};
    for (const auto& a : installerOptions().args)
        cmd.push_back(a);
    fatalf("é necessário executar como root.\nUse: sudo %s", joinStrings(cmd, " ").c_str());
}
