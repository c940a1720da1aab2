#include "comum/download_server.h"

#include "comum/layout.h"
#include "comum/text.h"
#include "quilmar_settings.h"

#include <cstdlib>

namespace {
std::string envOr(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}
} // namespace

std::string downloadBaseURL() {
    return envOr("QUILMAR_DOWNLOAD_BASE_URL", settings::downloadBaseURL);
}

std::string versionFileURL() {
    return envOr("QUILMAR_UPDATE_URL", std::string(settings::downloadBaseURL) + "/current_version_linux");
}

std::string installerFileName(std::string_view version) {
    std::string name(layout::installerFileFormat);
    return name.replace(name.find("%s"), 2, version);
}

std::string installerURL(std::string_view base, std::string_view version) {
    return std::string(base) + "/" + std::string(version) + "/" + installerFileName(version);
}

std::string releaseNotesURL(std::string_view base, std::string_view version) {
    std::string v(version);
    return formatText("%s/%s/RELEASE_NOTES_%s.md", std::string(base).c_str(), v.c_str(), v.c_str());
}
