/*
 * Decides which proxy a URL goes through, from the settings of the desktop session. The first
 * query reads the process environment and, when no proxy variable is set there, the GNOME or KDE
 * settings; the result is kept in one mutex-guarded state for the life of the process. Each URL is
 * then matched against the manual proxies, or put to a PAC evaluator in automatic mode. An empty
 * proxy text means a direct connection, while an empty optional means that the evaluator could not
 * be asked. libgio and libproxy are opened at run time, so a system without them still gets an
 * answer.
 */
#include "comum/desktop_proxy.h"

#include "comum/files.h"
#include "comum/gnome_proxy_probe.h"
#include "comum/safe_file.h"
#include "comum/text.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kKioslavercLimit = 256 * 1024;
constexpr const char* kGnomeOrigin = "GNOME (org.gnome.system.proxy)";
constexpr const char* kKdeOrigin = "KDE (kioslaverc)";

// A non-empty value in one of these hands the choice to the environment. no_proxy is not among
// them, so setting it alone leaves the desktop settings in force.
const char* const kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                       "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};

// A variable that is set but empty counts as unset.
bool isSet(const char* v) {
    return v != nullptr && *v != '\0';
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

UrlParts splitURL(std::string_view url) {
    UrlParts p;
    const auto sep = url.find("://");
    if (sep == std::string_view::npos)
        return p;
    p.scheme = toLowerAscii(url.substr(0, sep));
    std::string_view rest = url.substr(sep + 3);
    // The path goes first, so that an '@' or ':' inside it is not taken for the end of a login or
    // the start of a port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    // An IPv6 literal has colons of its own, so the closing bracket ends the host: "[::1]:80"
    // gives "::1".
    if (rest.starts_with('[')) {
        p.host = std::string(rest.substr(1, rest.find(']') - 1));
    } else {
        p.host = std::string(rest.substr(0, rest.find(':')));
    }
    p.host = toLowerAscii(p.host);
    return p;
}

// "a.b.c.d/n" against an IPv4 host.
bool inIPv4Network(const std::string& host, const std::string& pattern) {
    // Without a slash the whole pattern is the address and the prefix stays 32 bits, an exact
    // match.
    const auto slash = pattern.find('/');
    in_addr h{}, net{};
    // inet_pton takes only numeric addresses, so a host name fails here and is not resolved to be
    // compared.
    if (inet_pton(AF_INET, host.c_str(), &h) != 1 ||
        inet_pton(AF_INET, pattern.substr(0, slash).c_str(), &net) != 1)
        return false;
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string b = pattern.substr(slash + 1);
        // Accepting only one or two digits keeps std::stoi from throwing on text or overflow.
        if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos)
            return false;
        bits = std::stoi(b);
        if (bits > 32)
            return false;
    }
    const uint32_t mask = bits == 0 ? 0 : htonl(~uint32_t{0} << (32 - bits));
    return (h.s_addr & mask) == (net.s_addr & mask);
}

bool hostIgnored(const std::string& host, const std::vector<std::string>& patterns) {
    for (const auto& raw : patterns) {
        std::string p = toLowerAscii(trimSpace(raw));
        if (p.empty())
            continue;
        if (p == "*" || p == host)
            return true;
        if (p.starts_with("*."))
            p = p.substr(1);
        if (p.starts_with('.') && (host.ends_with(p) || host == p.substr(1)))
            return true;
        if (inIPv4Network(host, p))
            return true;
    }
    return false;
}

// "host:port" or "http://host:port" or KDE's "http://host port" as "http://host:port"; "" for none.
std::string proxyAddress(std::string_view value, int port = 0) {
    std::string v = trimSpace(value);
    if (v.empty())
        return "";
    if (const auto space = v.find(' '); space != std::string::npos)
        v = v.substr(0, space) + ":" + trimSpace(v.substr(space + 1));
    if (v.find("://") == std::string::npos)
        v = "http://" + v;
    // Port 0, the default, means that `value` already carries any port it needs.
    if (port > 0)
        v += ":" + std::to_string(port);
    return v;
}

// ---------------------------------------------------------------- GNOME, through libgio at run time

struct GioApi {
    // These signatures are written by hand with void* for GLib's types, so no GLib header is
    // needed. dlsym cannot check them: each must agree with the C function bound to it in gio().
    void* (*schemaSourceDefault)() = nullptr;
    void* (*schemaSourceLookup)(void*, const char*, int) = nullptr;
    void (*schemaUnref)(void*) = nullptr;
    void* (*settingsNew)(const char*) = nullptr;
    char* (*getString)(void*, const char*) = nullptr;
    int (*getInt)(void*, const char*) = nullptr;
    int (*getBoolean)(void*, const char*) = nullptr;
    char** (*getStrv)(void*, const char*) = nullptr;
    void (*strfreev)(char**) = nullptr;
    void (*gfree)(void*) = nullptr;
    void (*objectUnref)(void*) = nullptr;
    // The session bus, for GLib's PAC runner.
    void* (*busGetSync)(int, void*, void**) = nullptr;
    void* (*callSync)(void*, const char*, const char*, const char*, const char*, void*, const void*, int, int,
                      void*, void**) = nullptr;
    // Returns a floating reference, which callSync takes over; a value made here and passed there
    // must not be released again.
    void* (*variantNew)(const char*, ...) = nullptr;
    void* (*variantChild)(void*, std::size_t) = nullptr;
    const char** (*variantStrv)(void*, std::size_t*) = nullptr;
    void (*variantUnref)(void*) = nullptr;
    void (*errorFree)(void*) = nullptr;
};

// Writes null to `out` when the symbol is absent, unlike a lookup that leaves the old value.
template <class F> bool bind(void* h, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(h, name));
    return out != nullptr;
}

// Loaded on first use and kept: GLib does not support being unloaded. Null when libgio is missing.
const GioApi* gio() {
    // An empty optional is kept as well, so a failed load is not tried again.
    static const std::optional<GioApi> api = []() -> std::optional<GioApi> {
        void* h = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr)
            return std::nullopt;
        GioApi a;
        // The names from GLib and GObject are found through this handle too, because dlsym also
        // searches a library's dependencies. The chain stops at the first missing name, and the
        // partly filled table is then discarded.
        bool ok =
            bind(h, "g_settings_schema_source_get_default", a.schemaSourceDefault) &&
            bind(h, "g_settings_schema_source_lookup", a.schemaSourceLookup) &&
            bind(h, "g_settings_schema_unref", a.schemaUnref) && bind(h, "g_settings_new", a.settingsNew) &&
            bind(h, "g_settings_get_string", a.getString) && bind(h, "g_settings_get_int", a.getInt) &&
            bind(h, "g_settings_get_boolean", a.getBoolean) && bind(h, "g_settings_get_strv", a.getStrv) &&
            bind(h, "g_strfreev", a.strfreev) && bind(h, "g_free", a.gfree) &&
            bind(h, "g_object_unref", a.objectUnref) && bind(h, "g_bus_get_sync", a.busGetSync) &&
            bind(h, "g_dbus_connection_call_sync", a.callSync) && bind(h, "g_variant_new", a.variantNew) &&
            bind(h, "g_variant_get_child_value", a.variantChild) &&
            bind(h, "g_variant_get_strv", a.variantStrv) && bind(h, "g_variant_unref", a.variantUnref) &&
            bind(h, "g_error_free", a.errorFree);
        return ok ? std::optional<GioApi>(a) : std::nullopt;
    }();
    return api ? &*api : nullptr;
}

// One schema's settings object, released at the end of its scope; none when the schema is not
// installed (g_settings_new would abort the process).
class GSettingsObject {
  public:
    GSettingsObject(const GioApi& api, const char* schema) : api_(api) {
        void* source = api.schemaSourceDefault();
        // The 1 asks for a recursive lookup, which also searches the parent schema sources.
        void* found = source ? api.schemaSourceLookup(source, schema, 1) : nullptr;
        if (found == nullptr)
            return;
        // The lookup only proves that the schema exists; its reference is dropped at once because
        // settingsNew finds the schema again by name.
        api.schemaUnref(found);
        obj_ = api.settingsNew(schema);
    }
    ~GSettingsObject() {
        if (obj_ != nullptr)
            api_.objectUnref(obj_);
    }
    GSettingsObject(const GSettingsObject&) = delete;
    GSettingsObject& operator=(const GSettingsObject&) = delete;

    explicit operator bool() const { return obj_ != nullptr; }
    // Like the other readers, it needs a non-null object, so callers test the object first. The
    // key must exist in the schema, because GSettings treats an unknown key as a programming error
    // and aborts.
    std::string text(const char* key) const {
        char* s = api_.getString(obj_, key);
        std::string out = s ? s : "";
        // g_get_string hands over the string, so it is freed once copied; g_free accepts null.
        api_.gfree(s);
        return out;
    }
    int number(const char* key) const { return api_.getInt(obj_, key); }
    bool flag(const char* key) const { return api_.getBoolean(obj_, key) != 0; }
    std::vector<std::string> list(const char* key) const {
        std::vector<std::string> out;
        char** v = api_.getStrv(obj_, key);
        // The array ends with a null pointer; its strings are copied before strfreev releases them
        // and the array together.
        for (char** p = v; p && *p; ++p)
            out.emplace_back(*p);
        api_.strfreev(v);
        return out;
    }

  private:
    // Held by reference, so the table must outlive this object; the one from gio() is static and
    // does.
    const GioApi& api_;
    void* obj_ = nullptr;
};

std::string gnomeProxy(const GSettingsObject& s) {
    if (!s)
        return "";
    const std::string host = s.text("host");
    const int port = s.number("port");
    return host.empty() || port <= 0 ? "" : proxyAddress(host, port);
}

// The early returns leave the mode at its default but keep the origin, so that a direct connection
// is still reported as GNOME's choice.
DesktopProxySettings readGnomeSettings() {
    DesktopProxySettings out;
    out.Origin = kGnomeOrigin;
    const GioApi* api = gio();
    if (api == nullptr)
        return out;
    GSettingsObject proxy(*api, "org.gnome.system.proxy");
    if (!proxy)
        return out;
    const std::string mode = proxy.text("mode");
    if (mode != "manual" && mode != "auto")
        return out;
    GSettingsObject http(*api, "org.gnome.system.proxy.http");
    // Read in automatic mode too: loginFor compares the proxy a PAC file picks with this address
    // before it gives out the login.
    out.HttpProxy = gnomeProxy(http);
    // GNOME keeps one login, for its HTTP proxy.
    if (http && http.flag("use-authentication"))
        out.HttpLogin = {.User = http.text("authentication-user"),
                         .Password = http.text("authentication-password")};
    if (mode == "manual") {
        out.Mode = DesktopProxyMode::Manual;
        out.HttpsProxy = gnomeProxy(GSettingsObject(*api, "org.gnome.system.proxy.https"));
        out.IgnoreHosts = proxy.list("ignore-hosts");
    } else {
        out.Mode = DesktopProxyMode::Auto;
        // An empty address is passed on as it is and makes the PAC runner discover the file.
        out.AutoconfigURL = proxy.text("autoconfig-url");
    }
    return out;
}

DesktopProxySettings readKdeSettings(const EnvLookup& env) {
    const char* config = env("XDG_CONFIG_HOME");
    const std::string dir = isSet(config) ? std::string(config) : joinPath(homeDirectory(), ".config");
    auto text = readRegularFile(joinPath(dir, "kioslaverc"), kKioslavercLimit);
    // A file that cannot be read gives default settings, not an error; the origin set next still
    // marks them as KDE's.
    DesktopProxySettings out = text.ok() ? parseKioslaverc(text.value) : DesktopProxySettings{};
    out.Origin = kKdeOrigin;
    return out;
}

// ---------------------------------------------------------------- PAC, through libproxy at run time

struct LibProxy {
    // Set last, once both functions are bound, so a non-null factory also means that getProxies
    // can be called.
    void* factory = nullptr;
    char** (*getProxies)(void*, const char*) = nullptr;
};

const LibProxy& libproxy() {
    static const LibProxy lp = [] {
        LibProxy out;
        void* h = dlopen("libproxy.so.1", RTLD_NOW | RTLD_LOCAL);
        void* (*factoryNew)() = nullptr;
        if (h == nullptr || !bind(h, "px_proxy_factory_new", factoryNew) ||
            !bind(h, "px_proxy_factory_get_proxies", out.getProxies))
            return out;
        // The factory is kept for the life of the process, along with the open library.
        out.factory = factoryNew();
        return out;
    }();
    return lp;
}

// libproxy's first answer for `url`, from its own reading of the session: "" for direct.
std::optional<std::string> libproxyProxyFor(const std::string& url) {
    const LibProxy& lp = libproxy();
    if (lp.factory == nullptr)
        return std::nullopt;
    char** proxies = lp.getProxies(lp.factory, url.c_str());
    // Copied before the loop frees the strings. No answer at all counts as direct.
    std::string first = proxies && proxies[0] ? proxies[0] : "direct://";
    // libproxy passes ownership of the strings and of the array, both from malloc, so each is
    // freed here with std::free.
    for (char** p = proxies; p && *p; ++p)
        std::free(*p);
    std::free(proxies);
    // Only the first entry is used; the alternatives that a PAC file may list after it are
    // dropped.
    return first.starts_with("direct://") ? "" : first;
}

// ---------------------------------------------------------------- PAC, through GLib's PAC runner

constexpr int kPacRunnerTimeoutMs = 3000;
constexpr int kSessionBus = 2;        // G_BUS_TYPE_SESSION
constexpr int kDbusCallFlagsNone = 0; // G_DBUS_CALL_FLAGS_NONE

// Whether the session has a bus of its own; without one GLib would try to start a bus for us.
bool sessionBusKnown() {
    if (isSet(std::getenv("DBUS_SESSION_BUS_ADDRESS")))
        return true;
    // Where the address variable is missing, a socket named "bus" in the runtime directory shows
    // that a user bus is there.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    return isSet(runtime) && ::stat(joinPath(runtime, "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The session bus connection, opened once and kept for the process; null without a bus.
void* sessionBus(const GioApi& api) {
    // The first outcome is final: a bus that appears after a failed attempt is not noticed.
    static void* const bus = [&api]() -> void* {
        if (!sessionBusKnown())
            return nullptr;
        void* error = nullptr;
        void* connection = api.busGetSync(kSessionBus, nullptr, &error);
        if (error != nullptr)
            api.errorFree(error);
        return connection;
    }();
    return bus;
}

// What the PAC file at `pacURL` ("" to discover it) says for `url`: "" for direct; none when GLib's PAC
// runner cannot be asked. The runner (glib-networking's D-Bus service, the one GNOME's own programs use)
// runs libproxy in a process of its own with the PAC address as its whole configuration, so the answer
// does not depend on whether libproxy recognises our session, and our environment stays untouched.
std::optional<std::string> pacRunnerProxyFor(const std::string& pacURL, const std::string& url) {
    const GioApi* api = gio();
    void* bus = api ? sessionBus(*api) : nullptr;
    if (bus == nullptr)
        return std::nullopt;
    void* error = nullptr;
    // The call blocks for at most kPacRunnerTimeoutMs, 3 seconds. The "(ss)" argument carries the
    // PAC address and the URL, and "(as)" makes a reply of another type come back as an error.
    void* reply =
        api->callSync(bus, "org.gtk.GLib.PACRunner", "/org/gtk/GLib/PACRunner", "org.gtk.GLib.PACRunner",
                      "Lookup", api->variantNew("(ss)", pacURL.c_str(), url.c_str()), "(as)",
                      kDbusCallFlagsNone, kPacRunnerTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        if (error != nullptr)
            api->errorFree(error);
        return std::nullopt;
    }
    // The reply is a tuple with one member, the array of proxies. The child is a reference of its
    // own and needs its own unref.
    void* list = api->variantChild(reply, 0);
    std::size_t count = 0;
    const char** proxies = api->variantStrv(list, &count);
    // The strings still belong to `list`, so the first is copied before the variants are released.
    std::string first = count > 0 ? proxies[0] : "direct://";
    // g_variant_get_strv allocates just the array of pointers, so only that is freed, not the
    // strings.
    api->gfree(static_cast<void*>(proxies));
    api->variantUnref(list);
    api->variantUnref(reply);
    return first.starts_with("direct://") ? "" : first;
}

// "host:port" of a proxy address, without scheme, login or path, for comparing two addresses.
std::string proxyAuthority(std::string_view proxyURL) {
    std::string a = withoutCredentials(proxyURL);
    if (const auto sep = a.find("://"); sep != std::string::npos)
        a = a.substr(sep + 3);
    return toLowerAscii(a.substr(0, a.find('/')));
}

// ---------------------------------------------------------------- process state

struct ProcessProxyState {
    // Guards all the fields below; the public functions take it before they touch them.
    std::mutex lock;
    bool read = false;
    bool fromEnvironment = false;
    DesktopProxySettings settings;
    // Lines already passed to `log`, so that repeated requests to one host do not repeat the same
    // line.
    std::set<std::string> logged;
    // Called with the lock held, so the callback must not call proxyForURL, desktopProxySettings
    // or setProxyLog: the mutex is not recursive.
    std::function<void(const std::string&)> log;
};

ProcessProxyState& state() {
    static ProcessProxyState s;
    return s;
}

bool homeOwnedByMe() {
    struct stat st {};
    const std::string home = homeDirectory();
    // Compares with the effective uid, the one that decides file access. A home that is unknown or
    // cannot be examined counts as not ours.
    return !home.empty() && ::stat(home.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

const char* processEnv(const char* name) {
    return std::getenv(name);
}

// Reads the environment and the desktop once; the caller holds the lock.
void readOnce(ProcessProxyState& s) {
    if (s.read)
        return;
    // Set before the work, so every outcome is final: later changes to the environment or the
    // desktop settings go unseen by this process.
    s.read = true;
    s.fromEnvironment = proxyVariableSet(processEnv);
    // Only the home's owner reads its desktop settings: root under sudo or pkexec (the installer's
    // telemetry) never acts on a user's files, while a desktop session of root's own still works.
    if (s.fromEnvironment || !homeOwnedByMe())
        return;
    switch (detectDesktop(processEnv)) {
    case DesktopKind::Gnome:
        // The probe comes first so that libgio is loaded, and its settings opened, only when a
        // proxy may be configured.
        if (gnomeProxyMayBeSet(gnomeSettingsPlaces(processEnv, homeDirectory(), ::geteuid())))
            s.settings = readGnomeSettings();
        else
            s.settings.Origin = kGnomeOrigin; // the defaults: no proxy
        break;
    case DesktopKind::Kde:
        s.settings = readKdeSettings(processEnv);
        break;
    // The origin stays empty, which proxyForURL takes as having no desktop settings to apply.
    case DesktopKind::Other:
        break;
    }
}

} // namespace

DesktopKind detectDesktop(const EnvLookup& env) {
    // The variables specific to one desktop are tested before the general names, so they win when
    // the two disagree.
    if (isSet(env("KDE_FULL_SESSION")))
        return DesktopKind::Kde;
    if (isSet(env("GNOME_DESKTOP_SESSION_ID")))
        return DesktopKind::Gnome;
    const char* current = env("XDG_CURRENT_DESKTOP");
    const char* session = env("DESKTOP_SESSION");
    // XDG_CURRENT_DESKTOP may itself be a list parted by colons, so joining with ':' makes one
    // list: "ubuntu:GNOME" and "ubuntu" give "ubuntu:gnome:ubuntu". The first recognised name
    // decides.
    const std::string desktops = toLowerAscii(std::string(isSet(current) ? current : "") + ":" +
                                              std::string(isSet(session) ? session : ""));
    for (const auto& name : splitString(desktops, ":")) {
        if (name == "kde" || name == "plasma" || name == "plasmawayland")
            return DesktopKind::Kde;
        // Desktops whose network settings write GNOME's proxy schema.
        if (name.starts_with("gnome") || name == "ubuntu" || name == "unity" || name == "cinnamon" ||
            name == "x-cinnamon" || name == "mate" || name == "budgie" || name == "budgie-desktop" ||
            name == "pantheon")
            return DesktopKind::Gnome;
    }
    return DesktopKind::Other;
}

bool proxyVariableSet(const EnvLookup& env) {
    for (const char* name : kProxyVariables)
        if (isSet(env(name)))
            return true;
    return false;
}

// Works on the text alone, without touching files. Keys count only inside the "[Proxy Settings]"
// group, and a repeated key takes its last value.
DesktopProxySettings parseKioslaverc(std::string_view text) {
    DesktopProxySettings out;
    out.Origin = kKdeOrigin;
    bool inGroup = false;
    std::string type, http, https, noProxy, script;
    for (const auto& raw : splitString(text, "\n")) {
        const std::string line = trimSpace(raw);
        if (line.starts_with('[')) {
            inGroup = line == "[Proxy Settings]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        // Split at the first '=', so a value with more of them, such as a script address ending in
        // "?x=1", stays whole.
        const std::string key = trimSpace(line.substr(0, eq));
        const std::string value = trimSpace(line.substr(eq + 1));
        if (key == "ProxyType")
            type = value;
        else if (key == "httpProxy")
            http = value;
        else if (key == "httpsProxy")
            https = value;
        else if (key == "NoProxyFor")
            noProxy = value;
        else if (key == "Proxy Config Script")
            script = value;
    }
    // 1: manual, 2: a PAC address, 3: discovered (WPAD); 0 none, 4 "use the environment" (none is set).
    if (type == "1") {
        // Only the two proxies for the active type are filled in; addresses left in the file under
        // another type are ignored.
        out.Mode = DesktopProxyMode::Manual;
        out.HttpProxy = proxyAddress(http);
        out.HttpsProxy = proxyAddress(https);
        for (const auto& h : splitString(noProxy, ","))
            if (!trimSpace(h).empty())
                out.IgnoreHosts.push_back(trimSpace(h));
    } else if (type == "2" || type == "3") {
        out.Mode = DesktopProxyMode::Auto;
        // Type 3 drops any script address still in the file, because an empty address is what asks
        // for discovery.
        out.AutoconfigURL = type == "2" ? script : "";
    }
    return out;
}

// Returns "" for a direct connection, whether the mode is not manual, the host is on the ignore
// list or no proxy is set for the scheme.
std::string manualProxyFor(const DesktopProxySettings& settings, std::string_view url) {
    if (settings.Mode != DesktopProxyMode::Manual)
        return "";
    const UrlParts u = splitURL(url);
    if (hostIgnored(u.host, settings.IgnoreHosts))
        return "";
    // The HTTP proxy does not stand in for a missing HTTPS one: https URLs then go direct.
    if (u.scheme == "https")
        return settings.HttpsProxy;
    if (u.scheme == "http")
        return settings.HttpProxy;
    return "";
}

std::string withoutCredentials(std::string_view proxyURL) {
    std::string url(proxyURL);
    const auto sep = url.find("://");
    const std::size_t start = sep == std::string::npos ? 0 : sep + 3;
    const auto end = url.find_first_of("/?#", start);
    // The search runs back from the end of the authority, so an '@' in the path is left alone and
    // one inside the password is removed with the rest of the login.
    const auto at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at != std::string::npos && at >= start)
        url.erase(start, at + 1 - start);
    return url;
}

// The login goes only to the proxy it was stored for. When a PAC file picks another host or port
// the result is empty, so the password is not handed to that proxy.
ProxyLogin loginFor(const DesktopProxySettings& settings, std::string_view proxy) {
    if (proxy.empty() || settings.HttpProxy.empty() || settings.HttpLogin.User.empty())
        return {};
    return proxyAuthority(proxy) == proxyAuthority(settings.HttpProxy) ? settings.HttpLogin : ProxyLogin{};
}

void setProxyLog(std::function<void(const std::string&)> log) {
    std::lock_guard<std::mutex> g(state().lock);
    state().log = std::move(log);
}

DesktopProxySettings desktopProxySettings() {
    ProcessProxyState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    readOnce(s);
    // A copy, made while the lock is held, so the caller keeps no reference into the shared state.
    return s.settings;
}

ProxyDecision proxyForURL(const std::string& url) {
    ProcessProxyState& s = state();
    // Held for the whole decision, the PAC query included, so calls from several threads run one
    // after another.
    std::lock_guard<std::mutex> g(s.lock);
    readOnce(s);
    // With proxy variables set, or no known desktop, the decision is left at its defaults and
    // nothing is logged.
    if (s.fromEnvironment || s.settings.Origin.empty())
        return {};
    ProxyDecision d{.fromDesktop = true, .proxy = "", .origin = s.settings.Origin};
    if (s.settings.Mode == DesktopProxyMode::Manual) {
        d.proxy = manualProxyFor(s.settings, url);
    } else if (s.settings.Mode == DesktopProxyMode::Auto) {
        // This text ends up in the log and in the returned origin, so a login in the PAC address
        // is removed first.
        const std::string pac = s.settings.AutoconfigURL.empty()
                                    ? "descoberta automática"
                                    : withoutCredentials(s.settings.AutoconfigURL);
        d.origin += ", configuração automática " + pac;
        // GLib's runner first; where it cannot be asked, libproxy in this process, which knows the PAC
        // address only in the sessions that it recognises itself.
        if (auto answer = pacRunnerProxyFor(s.settings.AutoconfigURL, url)) {
            // An empty answer still counts as one: it means direct, and libproxy is not asked.
            d.proxy = *answer;
        } else if (auto own = libproxyProxyFor(url)) {
            d.proxy = *own;
            d.origin += ", sem o executor de PAC do GLib: resposta da libproxy";
        } else {
            d.origin += ", sem executor de PAC: conexão direta";
        }
    }
    d.login = loginFor(s.settings, d.proxy);
    // Only scheme and host reach the log line, which keeps paths and queries out of it and makes
    // requests to one host share a line.
    const UrlParts u = splitURL(url);
    const std::string line =
        "proxy: " + (d.proxy.empty() ? std::string("conexão direta") : withoutCredentials(d.proxy)) +
        " para " + u.scheme + "://" + u.host + " (" + d.origin + ")";
    // `log` is tested first, so a line built before a logger is set is not marked as logged and
    // can still appear later.
    if (s.log && s.logged.insert(line).second)
        s.log(line);
    return d;
}
