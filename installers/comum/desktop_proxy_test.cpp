#include "comum/desktop_proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace {

EnvLookup envOf(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

} // namespace

// The variables that Debian's and Ubuntu's display managers set for each session.
TEST(DesktopProxy, DetectsTheSession) {
    struct Case {
        std::map<std::string, std::string> env;
        DesktopKind want;
    };
    const Case cases[] = {
        {{{"XDG_CURRENT_DESKTOP", "GNOME"}, {"DESKTOP_SESSION", "gnome"}}, DesktopKind::Gnome},
        {{{"XDG_CURRENT_DESKTOP", "GNOME"}, {"DESKTOP_SESSION", "gnome-xorg"}}, DesktopKind::Gnome},
        {{{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"DESKTOP_SESSION", "ubuntu"}}, DesktopKind::Gnome},
        {{{"XDG_CURRENT_DESKTOP", "X-Cinnamon"}}, DesktopKind::Gnome},
        {{{"XDG_CURRENT_DESKTOP", "MATE"}}, DesktopKind::Gnome},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"DESKTOP_SESSION", "plasma"}}, DesktopKind::Kde},
        {{{"KDE_FULL_SESSION", "true"}}, DesktopKind::Kde},
        {{{"XDG_CURRENT_DESKTOP", "XFCE"}, {"DESKTOP_SESSION", "xfce"}}, DesktopKind::Other},
        {{}, DesktopKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectDesktop(envOf(c.env)), c.want) << testing::PrintToString(c.env);

    EXPECT_FALSE(proxyVariableSet(envOf({{"no_proxy", "x"}, {"http_proxy", ""}})));
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "all_proxy"})
        EXPECT_TRUE(proxyVariableSet(envOf({{name, "http://p:3128"}}))) << name;
}

TEST(DesktopProxy, KioslavercAndIgnoredHosts) {
    const std::string manual = "[General]\nhttpProxy=http://wrong 1\n\n[Proxy Settings]\n"
                               "ProxyType=1\nhttpProxy=http://10.0.0.1 3128\nhttpsProxy=proxy.corp:8080\n"
                               "NoProxyFor=localhost,.intra.corp, 192.168.0.0/16\n";
    DesktopProxySettings s = parseKioslaverc(manual);
    EXPECT_EQ(s.Mode, DesktopProxyMode::Manual);
    struct Case {
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"http://downloads.exemplo/x", "http://10.0.0.1:3128"},
        {"https://downloads.exemplo/x", "http://proxy.corp:8080"},
        {"https://user:pw@downloads.exemplo:8443/x", "http://proxy.corp:8080"},
        {"http://localhost:8080/x", ""},
        {"https://espelho.intra.corp/downloads", ""},
        {"https://intra.corp/downloads", ""},
        {"http://192.168.4.2/x", ""},
        {"http://192.169.4.2/x", "http://10.0.0.1:3128"},
        {"ftp://downloads.exemplo/x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manualProxyFor(s, c.url), c.want) << c.url;

    EXPECT_EQ(parseKioslaverc("[Proxy Settings]\nProxyType=0\nhttpProxy=http://p 1\n").Mode,
              DesktopProxyMode::None);
    DesktopProxySettings pac =
        parseKioslaverc("[Proxy Settings]\nProxyType=2\nProxy Config Script=http://wpad.corp/proxy.pac\n");
    EXPECT_EQ(pac.Mode, DesktopProxyMode::Auto);
    EXPECT_EQ(pac.AutoconfigURL, "http://wpad.corp/proxy.pac");
    EXPECT_EQ(manualProxyFor(pac, "http://x/"), "");
}

TEST(DesktopProxy, CredentialsNeverShown) {
    EXPECT_EQ(withoutCredentials("http://ana:s3nh4@proxy.corp:3128"), "http://proxy.corp:3128");
    EXPECT_EQ(withoutCredentials("http://ana@proxy.corp:3128/"), "http://proxy.corp:3128/");
    EXPECT_EQ(withoutCredentials("proxy.corp:3128"), "proxy.corp:3128");
    EXPECT_EQ(withoutCredentials("http://proxy.corp/a@b"), "http://proxy.corp/a@b");
}

// The desktop's login goes only to the proxy it was set for, whichever way that proxy was chosen.
TEST(DesktopProxy, LoginOnlyForItsOwnProxy) {
    DesktopProxySettings s;
    s.HttpProxy = "http://Proxy.Corp:3128";
    s.HttpLogin = {.User = "ana", .Password = "s3nh4:@/"};
    struct Case {
        std::string proxy;
        bool gets;
    };
    const Case cases[] = {
        {"http://proxy.corp:3128", true},  {"http://proxy.corp:3128/", true}, {"proxy.corp:3128", true},
        {"http://proxy.corp:8080", false}, {"http://outro.corp:3128", false}, {"", false},
    };
    for (const auto& c : cases) {
        const ProxyLogin got = loginFor(s, c.proxy);
        EXPECT_EQ(got.User, c.gets ? "ana" : "") << c.proxy;
        EXPECT_EQ(got.Password, c.gets ? "s3nh4:@/" : "") << c.proxy;
    }
    s.HttpLogin = {};
    EXPECT_EQ(loginFor(s, "http://proxy.corp:3128").User, "");
}
