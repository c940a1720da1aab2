#include "comum/download_server.h"
#include "quilmar_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

// Sets or unsets a variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

const std::string builtIn(settings::downloadBaseURL);

} // namespace

TEST(DownloadServer, Addresses) {
    EXPECT_EQ(installerFileName("4.6.0"), "Quilmar-Kovant-4.6.0-Linux-x86_64.bin");
    EXPECT_EQ(installerURL("https://h/downloads", "4.6.0"),
              "https://h/downloads/4.6.0/Quilmar-Kovant-4.6.0-Linux-x86_64.bin");
    EXPECT_EQ(releaseNotesURL("https://h/downloads", "4.6.0"),
              "https://h/downloads/4.6.0/RELEASE_NOTES_4.6.0.md");
}

TEST(DownloadServer, EnvironmentOverrides) {
    struct Case {
        const char* base;
        const char* update;
        std::string wantBase;
        std::string wantVersionFile;
    };
    const Case cases[] = {
        {nullptr, nullptr, builtIn, builtIn + "/current_version_linux"},
        {"", "", builtIn, builtIn + "/current_version_linux"},
        // The version file never follows the base variable.
        {"http://mirror/downloads", nullptr, "http://mirror/downloads", builtIn + "/current_version_linux"},
        {nullptr, "http://test/v.txt", builtIn, "http://test/v.txt"},
        {"http://mirror/downloads", "http://test/v.txt", "http://mirror/downloads", "http://test/v.txt"},
    };
    for (const auto& c : cases) {
        ScopedEnv base("QUILMAR_DOWNLOAD_BASE_URL", c.base);
        ScopedEnv update("QUILMAR_UPDATE_URL", c.update);
        EXPECT_EQ(downloadBaseURL(), c.wantBase);
        EXPECT_EQ(versionFileURL(), c.wantVersionFile);
    }
}

// The environment wins over the administrator's mirror, which wins over the built-in base; the version
// file follows the mirror but never the download variable.
TEST(DownloadServer, PolicyMirrorBetweenEnvironmentAndBuiltIn) {
    const std::string mirror = "https://espelho.exemplo/downloads";
    struct Case {
        const char* base;
        const char* update;
        std::string policy;
        std::string wantBase;
        std::string wantVersion;
    };
    const Case cases[] = {
        {nullptr, nullptr, "", builtIn, builtIn + "/current_version_linux"},
        {nullptr, nullptr, mirror, mirror, mirror + "/current_version_linux"},
        {"", "", mirror, mirror, mirror + "/current_version_linux"},
        {"http://t/d", nullptr, mirror, "http://t/d", mirror + "/current_version_linux"},
        {nullptr, "http://t/v", mirror, mirror, "http://t/v"},
    };
    for (const auto& c : cases) {
        DownloadAddressSources s{.baseVariable = c.base, .versionVariable = c.update, .policyBase = c.policy};
        EXPECT_EQ(chooseDownloadBaseURL(s), c.wantBase) << c.policy;
        EXPECT_EQ(chooseVersionFileURL(s), c.wantVersion) << c.policy;
    }
}
