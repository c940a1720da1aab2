// The assistant's verified run (update/verified_run.h) trusting the keys given in TEST_UPDATE_KEYS, for
// tests that cannot give root a key the way a release does (the build's keys, /etc/kovant), with its
// private directory made in TEST_COPY_PARENT (else where the assistant makes it).
//   verified-run-probe <installer> <installer's options...>
#include "update/verified_run.h"

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    VerifiedRun run{.args = std::vector<std::string>(argv + 1, argv + argc)};
    if (const char* keys = std::getenv("TEST_UPDATE_KEYS"))
        run.trustedKeys = keys;
    if (const char* parent = std::getenv("TEST_COPY_PARENT"); parent && *parent)
        run.copyParent = parent;
    return runVerifiedInstaller(run);
}
