/*
 * Checks the probe against a scratch directory tree and the path building against a fixed set of
 * variables. The first test starts from places that hold no proxy, then adds one source at a time
 * and takes it away again. The second needs no files, because it compares the built paths alone.
 */
#include "comum/gnome_proxy_probe.h"

#include "comum/testing/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

using namespace std::string_literals;

namespace {

void put(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of the statement, so the content is written out
    // before the probe reads the file.
    std::ofstream(path) << content;
}

} // namespace

// Each place where a proxy could come from makes the full reading happen; nothing of them skips it.
TEST(GnomeProxyProbe, OnlyDefaultsSkipTheFullReading) {
    ScratchDir dir("qk-gnome-probe-");
    const std::string root = dir.path();
    // "nao-existe" is not created: a schema directory that is absent must not count as a hit.
    GnomeSettingsPlaces places{.UserDatabase = root + "/config/dconf/user",
                               .Profiles = {root + "/etc/dconf/profile/user"},
                               .SchemaDirs = {root + "/share/glib-2.0/schemas", root + "/nao-existe"},
                               .OtherBackend = false};
    // This override gets read, since its name ends in ".override", but its group is another
    // schema.
    put(root + "/share/glib-2.0/schemas/10_desktop.gschema.override",
        "[org.gnome.desktop.interface]\nclock-format='24h'\n");
    EXPECT_FALSE(gnomeProxyMayBeSet(places)) << "no user database at all";

    // Segments as dconf's database keeps them, around binary data.
    put(places.UserDatabase, "GVariant\0\0sorg/\0gnome/\0desktop/\0interface/\0clock-format"s);
    EXPECT_FALSE(gnomeProxyMayBeSet(places)) << "other settings only";

    put(places.UserDatabase, "GVariant\0\0http/\0system/\0proxy/\0mode\0manual"s);
    EXPECT_TRUE(gnomeProxyMayBeSet(places)) << "the user's proxy";
    // Removed so that the cases below start from a state that answers false.
    std::filesystem::remove(places.UserDatabase);

    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<void()> undo;
    };
    const std::string override = root + "/share/glib-2.0/schemas/90_empresa.gschema.override";
    const Case cases[] = {
        {"an administrator's default", [&] { put(override, "[org.gnome.system.proxy]\nmode='auto'\n"); },
         [&] { std::filesystem::remove(override); }},
        {"a dconf profile", [&] { put(places.Profiles[0], "user-db:user\nsystem-db:local\n"); },
         [&] { std::filesystem::remove(places.Profiles[0]); }},
    };
    for (const auto& c : cases) {
        c.make();
        EXPECT_TRUE(gnomeProxyMayBeSet(places)) << c.name;
        // Undoing the case must bring the answer back to false, which shows that the true came
        // from this source and that nothing is left over for the next case.
        c.undo();
        EXPECT_FALSE(gnomeProxyMayBeSet(places)) << "after " << c.name;
    }
    // The places are without a proxy again here, so the flag alone decides.
    places.OtherBackend = true;
    EXPECT_TRUE(gnomeProxyMayBeSet(places));
}

TEST(GnomeProxyProbe, PlacesFromTheSession) {
    // The empty piece between the two colons must be dropped: two data directories come out, not
    // three.
    const std::map<std::string, std::string> vars = {{"XDG_DATA_DIRS", "/opt/share::/usr/share"},
                                                     {"GSETTINGS_SCHEMA_DIR", "/srv/schemas"}};
    // The returned pointers stay valid because the map is const and outlives the lookup.
    const EnvLookup env = [&](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
    const GnomeSettingsPlaces p = gnomeSettingsPlaces(env, "/home/ana", 1000);
    EXPECT_EQ(p.UserDatabase, "/home/ana/.config/dconf/user");
    EXPECT_EQ(p.Profiles,
              (std::vector<std::string>{"/run/dconf/user/1000", "/etc/dconf/profile/user",
                                        "/opt/share/dconf/profile/user", "/usr/share/dconf/profile/user"}));
    // The order is checked too: data directories, then the home's, then GSETTINGS_SCHEMA_DIR.
    EXPECT_EQ(p.SchemaDirs,
              (std::vector<std::string>{"/opt/share/glib-2.0/schemas", "/usr/share/glib-2.0/schemas",
                                        "/home/ana/.local/share/glib-2.0/schemas", "/srv/schemas"}));
    EXPECT_FALSE(p.OtherBackend);
}
