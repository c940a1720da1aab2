// Whether GNOME's proxy settings can hold anything but their defaults (mode "none") for this user,
// found without loading GLib: most GNOME users set no proxy, and libgio's loading is the costliest step
// of the launcher's start after libcurl's. Every test errs towards "may be set", which only costs the
// full reading through libgio.
#pragma once
#include "comum/desktop_proxy.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct GnomeSettingsPlaces {
    std::string UserDatabase;            // dconf's database of the user's own settings
    std::vector<std::string> Profiles;   // dconf profiles, which may add an administrator's databases
    std::vector<std::string> SchemaDirs; // where schema overrides may change the defaults
    bool OtherBackend = false;           // GSETTINGS_BACKEND or DCONF_PROFILE chooses something else
};

// Where dconf and GLib look for this user, from the session's variables.
GnomeSettingsPlaces gnomeSettingsPlaces(const EnvLookup& env, const std::string& home, uid_t uid);

// False only when none of the places can hold a proxy setting: no key below "/system/proxy/" in the
// user's database, no dconf profile, no schema override that names the proxy schemas.
bool gnomeProxyMayBeSet(const GnomeSettingsPlaces& places);
