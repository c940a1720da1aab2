// Runs runInstaller once, for the end-to-end tests of the privileged run:
//   run-installer-probe <installer> <source> <icon directory> <consent 0|1> [<verifier>]
// (with a verifier, as an update: root runs only the verifier's checked copy of the installer)
// prints, after the run's own output and a "@@PROBE@@" line, "KIND <none|missing|refused|other|rejected>",
// "STATUS <n>" and the message after a "MESSAGE" line.
#include "installer_run.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "uso: %s <instalador> <fonte> <ícones> <0|1> [<verificador>]\n", argv[0]);
        return 2;
    }
    InstallerFailure f = runInstaller({.installerPath = argv[1],
                                       .sourcePath = argv[2],
                                       .iconDir = argv[3],
                                       .telemetryConsent = std::atoi(argv[4]) != 0,
                                       .verifier = argc == 6 ? argv[5] : ""});
    const char* kind = "none";
    switch (f.kind) {
    case InstallFailureKind::None:
        break;
    case InstallFailureKind::InstallerMissing:
        kind = "missing";
        break;
    case InstallFailureKind::AuthenticationRefused:
        kind = "refused";
        break;
    case InstallFailureKind::Other:
        kind = "other";
        break;
    case InstallFailureKind::Rejected:
        kind = "rejected";
        break;
    }
    std::fflush(stdout);
    std::printf("@@PROBE@@\nKIND %s\nSTATUS %d\nMESSAGE\n%s", kind, f.status, f.message.c_str());
    return 0;
}
