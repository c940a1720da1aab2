/*
 * Turns the update preferences into JSON and back, and decides whether an offered version is still
 * snoozed. Reading goes from a guarded file read through decodeUpdateConfig, which falls back to
 * defaults instead of failing. A change runs as the owner of the path: it reads the record, lets
 * the caller's function edit it, encodes it and replaces the file. The snooze functions work on
 * the record in memory, so a snooze lasts only if it is set inside such a change.
 */
#include "comum/update_config.h"

#include "comum/as_user.h"
#include "comum/clock_text.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/safe_file.h"
#include "comum/user_log.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

std::string updateConfigPath(const std::string& home) {
    return joinPath(joinPath(home, layout::kovantDir), layout::updateConfigName);
}

updateConfig decodeUpdateConfig(const std::string& text) {
    updateConfig cfg;
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a failed parse gives a discarded value, which is no object either, so
    // this one test covers damaged text as well as arrays and null.
    if (!doc.is_object())
        return cfg;
    if (auto it = doc.find("always_update"); it != doc.end() && it->is_boolean())
        cfg.AlwaysUpdate = it->get<bool>();
    if (auto it = doc.find("snoozed_versions"); it != doc.end() && it->is_object()) {
        for (const auto& [version, when] : it->items())
            if (when.is_string())
                cfg.SnoozedVersions[version] = when.get<std::string>();
    }
    return cfg;
}

Result<updateConfig> readUpdateConfig(const std::string& path) {
    auto text = readRegularFile(path, updateConfigSizeLimit, LinksRefused::InEveryComponent);
    if (!text.ok()) {
        // The check does not follow links, so a dangling link at the path counts as present and
        // its refusal is reported rather than passed off as a missing file.
        if (!pathExistsNoFollow(path))
            return {};
        return {{}, text.error};
    }
    return {decodeUpdateConfig(text.value), {}};
}

updateConfig loadUpdateConfig(const std::string& path) {
    return readUpdateConfig(path).value;
}

std::string encodeUpdateConfig(bool alwaysUpdate, const std::map<std::string, std::string>& snoozes) {
    nlohmann::ordered_json doc;
    doc["always_update"] = alwaysUpdate;
    if (!snoozes.empty()) {
        // std::map keeps the keys in ascending byte order.
        nlohmann::ordered_json entries = nlohmann::ordered_json::object();
        // Byte order is not version order: "4.10.0" comes before "4.6.0", since '1' sorts before
        // '6'.
        for (const auto& [version, when] : snoozes)
            entries[version] = when;
        doc["snoozed_versions"] = std::move(entries);
    }
    // The replace handler puts U+FFFD in place of invalid UTF-8 in a version or moment; the
    // default handler would throw.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

UpdateConfigChange changeHere(const std::string& path, const std::function<void(updateConfig&)>& change) {
    UpdateConfigChange out;
    auto loaded = readUpdateConfig(path);
    out.readRefusal = loaded.error;
    updateConfig cfg = loaded.value;
    // Runs after a refusal too, on the default record, and the result is still written.
    change(cfg);
    out.writeError = replaceUserFile(path, encodeUpdateConfig(cfg.AlwaysUpdate, cfg.SnoozedVersions), 0644);
    return out;
}

} // namespace

UpdateConfigChange changeUpdateConfig(const std::string& path,
                                      const std::function<void(updateConfig&)>& change) {
    // The work hands back the read refusal as its value and the write error as its error.
    auto r = runAsOwnerOfUserPath(path, [&]() -> Result<std::string> {
        UpdateConfigChange c = changeHere(path, change);
        // When both steps fail, one error is built from the two and the value stays empty, so the
        // caller sees writeError set and readRefusal not.
        if (c.writeError && c.readRefusal)
            return {"", wrapError(c.writeError.message, c.readRefusal)};
        return {c.readRefusal.message, c.writeError};
    });
    UpdateConfigChange out;
    // The refusal crosses as its message text and is made into an Error again here.
    if (!r.value.empty())
        out.readRefusal = makeError(r.value);
    out.writeError = r.error;
    return out;
}

void saveSnoozeAt(const std::string& version, updateConfig& cfg, std::time_t when) {
    cfg.SnoozedVersions[version] = rfc3339Local(when);
}

void saveSnooze(const std::string& version, updateConfig& cfg) {
    saveSnoozeAt(version, cfg, std::time(nullptr));
}

bool isSnoozed(const updateConfig& cfg, const std::string& version, std::time_t now) {
    if (cfg.AlwaysUpdate)
        return false;
    auto it = cfg.SnoozedVersions.find(version);
    if (it == cfg.SnoozedVersions.end())
        return false;
    auto when = parseRfc3339(it->second);
    // The limit is 2592000 seconds: a snooze 2591999 seconds old still suppresses the offer, one
    // of exactly 2592000 does not. A future moment gives a negative difference, which is below the
    // limit.
    return when && now - *when < snoozeSeconds;
}
