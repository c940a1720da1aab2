// The download server's version file. A version taken from it goes into addresses, file names and
// relvane's command line, so it must be plain: 1 to 64 letters, digits, ".", "-", "_" or "+", not
// starting with "." or "-" (checked here on its own, not with the code under test).
#include "comum/download_server.h"
#include "fuzz_check.h"
#include "update_check.h"

#include <cstdint>
#include <string>

namespace {
bool plain(const std::string& v) {
    if (v.empty() || v.size() > 64 || v[0] == '.' || v[0] == '-')
        return false;
    for (unsigned char c : v)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_' || c == '+'))
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string version = versionFromServerText(std::string(reinterpret_cast<const char*>(data), size));
    if (version.empty())
        return 0;
    FUZZ_CHECK(plain(version), "versão do servidor aceita sem ser simples");
    (void)isNewer(version, "4.5.1");
    (void)isNewer("4.5.1", version);
    std::string name = installerFileName(version);
    FUZZ_CHECK(name.find('/') == std::string::npos, "nome do instalador com barra");
    (void)relvaneArguments({.installedVersion = "4.5.1",
                            .remoteVersion = version,
                            .baseURL = "https://downloads.example/kovant/downloads",
                            .home = "/home/u",
                            .configPath = "/home/u/.kovant/update_config.json"});
    return 0;
}
