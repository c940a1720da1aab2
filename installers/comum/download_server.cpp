#include "comum/download_server.h"

#include "comum/admin_policy.h"
#include "comum/layout.h"
#include "comum/text.h"
#include "quilmar_settings.h"

#include <cstdlib>

namespace {

bool isSet(const char* v) {
    return v != nullptr && *v != '\0';
}

// The policy's mirror, else the built-in base.
std::string configuredBase(const DownloadAddressSources& s) {
    return s.policyBase.empty() ? std::string(settings::downloadBaseURL) : s.policyBase;
}

DownloadAddressSources processSources() {
    return {.baseVariable = std::getenv("QUILMAR_DOWNLOAD_BASE_URL"),
            .versionVariable = std::getenv("QUILMAR_UPDATE_URL"),
            .policyBase = adminPolicyInForce().policy.DownloadBaseURL};
}

} // namespace

std::string chooseDownloadBaseURL(const DownloadAddressSources& s) {
    return isSet(s.baseVariable) ? std::string(s.baseVariable) : configuredBase(s);
}

std::string chooseVersionFileURL(const DownloadAddressSources& s) {
    return isSet(s.versionVariable) ? std::string(s.versionVariable)
                                    : configuredBase(s) + "/current_version_linux";
}

std::string downloadBaseURL() {
    return chooseDownloadBaseURL(processSources());
}

std::string versionFileURL() {
    return chooseVersionFileURL(processSources());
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
