/*
 * Collects the places from which a GNOME proxy setting could come and tests them with plain file
 * reads. gnomeSettingsPlaces builds the paths from variables, the home directory and the uid;
 * gnomeProxyMayBeSet then inspects them and stops at the first hit. A file that is there but
 * cannot be read counts as a hit.
 */
#include "comum/gnome_proxy_probe.h"

#include "comum/files.h"
#include "comum/safe_file.h"
#include "comum/text.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr std::size_t kUserDatabaseLimit = 16 * 1024 * 1024;
constexpr std::size_t kOverrideLimit = 1024 * 1024;
constexpr const char* kDefaultDataDirs = "/usr/local/share:/usr/share";
// dconf's database keeps each path segment as a name of its own: "system/", "proxy/", "http/"...
constexpr std::string_view kProxySegment = "proxy/";
// Overrides name their schema in a group header, "[org.gnome.system.proxy]" or a child of it.
constexpr std::string_view kProxySchema = "org.gnome.system.proxy";

bool isSet(const char* v) {
    return v != nullptr && *v != '\0';
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so a dangling one still counts as present. ENOENT alone means
    // absent: a denied search (EACCES) answers true.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool overrideNamesProxy(const std::string& dir) {
    auto names = listDirectory(dir);
    if (!names.ok())
        return exists(dir); // a directory that is there but cannot be listed might hold one
    for (const auto& name : names.value) {
        if (!name.ends_with(".override"))
            continue;
        auto text = readRegularFile(joinPath(dir, name), kOverrideLimit);
        if (!text.ok() || text.value.find(kProxySchema) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

GnomeSettingsPlaces gnomeSettingsPlaces(const EnvLookup& env, const std::string& home, uid_t uid) {
    GnomeSettingsPlaces p;
    const char* config = env("XDG_CONFIG_HOME");
    p.UserDatabase = joinPath(isSet(config) ? std::string(config) : joinPath(home, ".config"), "dconf/user");
    p.OtherBackend = isSet(env("GSETTINGS_BACKEND")) || isSet(env("DCONF_PROFILE"));

    p.Profiles = {"/run/dconf/user/" + std::to_string(uid), "/etc/dconf/profile/user"};
    const char* dataDirs = env("XDG_DATA_DIRS");
    // An empty XDG_DATA_DIRS counts as unset and gives the two default directories.
    for (const auto& dir : splitString(isSet(dataDirs) ? dataDirs : kDefaultDataDirs, ":")) {
        if (dir.empty())
            continue;
        p.Profiles.push_back(joinPath(dir, "dconf/profile/user"));
        p.SchemaDirs.push_back(joinPath(dir, "glib-2.0/schemas"));
    }
    const char* dataHome = env("XDG_DATA_HOME");
    p.SchemaDirs.push_back(joinPath(isSet(dataHome) ? std::string(dataHome) : joinPath(home, ".local/share"),
                                    "glib-2.0/schemas"));
    // These entries are schema directories themselves, so nothing is appended to them.
    if (const char* schemaDir = env("GSETTINGS_SCHEMA_DIR"); isSet(schemaDir))
        for (const auto& dir : splitString(schemaDir, ":"))
            if (!dir.empty())
                p.SchemaDirs.push_back(dir);
    return p;
}

bool gnomeProxyMayBeSet(const GnomeSettingsPlaces& places) {
    if (places.OtherBackend)
        return true;
    for (const auto& profile : places.Profiles)
        if (exists(profile))
            return true;
    for (const auto& dir : places.SchemaDirs)
        if (overrideNamesProxy(dir))
            return true;
    // This must come before the read: a failed read answers true, so a user without a database
    // would otherwise count as having a proxy.
    if (!exists(places.UserDatabase))
        return false;
    auto db = readRegularFile(places.UserDatabase, kUserDatabaseLimit);
    // The bare segment also matches a "proxy/" below some other path, which errs towards true.
    return !db.ok() || db.value.find(kProxySegment) != std::string::npos;
}
