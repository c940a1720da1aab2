// The desktop's proxy. Behind a company proxy the settings live in the desktop (GNOME's
// "org.gnome.system.proxy", KDE's "kioslaverc"), not in environment variables. Where no proxy variable is
// set, each request asks the desktop which proxy serves its address: none, a fixed HTTP proxy, or an
// automatic configuration (PAC), which GLib's PAC runner (or libproxy) resolves.
//
// GNOME's and KDE's settings are read here rather than through libproxy: libproxy 0.4 (Debian 12) reads
// GNOME's only when DESKTOP_SESSION is "gnome" or the session sets GNOME_DESKTOP_SESSION_ID, which
// Ubuntu's and Debian's GNOME on Xorg do not, and KDE's only through kreadconfig5. Everything is loaded
// at run time (libgio-2.0 for GNOME's settings and the session bus, libproxy for PAC), so a machine without
// them works as before, and a session that is neither costs nothing.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class DesktopProxyMode { None, Manual, Auto };

// The login that the desktop keeps for its proxy. Handed to libcurl on its own, never put in an address,
// a log or a report.
struct ProxyLogin {
    std::string User;
    std::string Password;
};

struct DesktopProxySettings {
    DesktopProxyMode Mode = DesktopProxyMode::None;
    std::string HttpProxy;                // "http://host:port" for http:// addresses; "" for none
    std::string HttpsProxy;               // the same for https:// addresses
    std::vector<std::string> IgnoreHosts; // host names, "*.domain", ".domain", addresses, "a.b.c.d/n"
    std::string AutoconfigURL;            // the PAC file; "" with Auto: discovered (WPAD)
    std::string Origin;                   // "GNOME (org.gnome.system.proxy)", "KDE (kioslaverc)"
    ProxyLogin HttpLogin;                 // GNOME's login for HttpProxy; User "" for none
};

// Which desktop the session is, from its variables (XDG_CURRENT_DESKTOP, DESKTOP_SESSION,
// KDE_FULL_SESSION, GNOME_DESKTOP_SESSION_ID).
enum class DesktopKind { Other, Gnome, Kde };
using EnvLookup = std::function<const char*(const char* name)>;
DesktopKind detectDesktop(const EnvLookup& env);
// Whether a proxy variable (http_proxy, https_proxy, all_proxy, in either case) is set: libcurl then
// follows the environment, as it always did.
bool proxyVariableSet(const EnvLookup& env);

// KDE's "[Proxy Settings]" group of kioslaverc.
DesktopProxySettings parseKioslaverc(std::string_view text);

// What serves `url` under `settings`, without PAC: "" for a direct connection.
std::string manualProxyFor(const DesktopProxySettings& settings, std::string_view url);

// The login to give `proxy`: the desktop's, when `proxy` is the HTTP proxy that it belongs to (same host
// and port), so that it never goes to another proxy, for example one that a PAC file names.
ProxyLogin loginFor(const DesktopProxySettings& settings, std::string_view proxy);

// A proxy address without its user name and password, for logs and reports.
std::string withoutCredentials(std::string_view proxyURL);

// The decision for one request.
struct ProxyDecision {
    bool fromDesktop = false; // false: the environment (or nothing) governs, libcurl as before
    std::string proxy;        // with fromDesktop: "" for direct, else the proxy's address
    std::string origin;       // where it came from, for the log
    ProxyLogin login;         // for `proxy`; never logged
};
// The process's decision for `url`: the environment's variables, then the desktop's settings (read once
// per process, and only by the owner of the home). Thread-safe.
ProxyDecision proxyForURL(const std::string& url);

// Receives one line per distinct decision ("proxy: ..."), never with credentials; set once at start-up.
void setProxyLog(std::function<void(const std::string&)> log);

// The desktop settings in force for this process, for the support report.
DesktopProxySettings desktopProxySettings();
