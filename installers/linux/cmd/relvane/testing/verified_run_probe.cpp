// The assistant's verified run (update/verified_run.h) trusting the keys given in TEST_UPDATE_KEYS, for
// tests that cannot give root a key the way a release does (the build's keys, /etc/kovant).
//   verified-run-probe <installer> <installer's options...>
#include "update/verified_run.h"

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const char* keys = std::getenv("TEST_UPDATE_KEYS");
    return runVerifiedInstaller(std::vector<std::string>(argv + 1, argv + argc), keys ? keys : "");
}
