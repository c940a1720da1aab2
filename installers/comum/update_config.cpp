#include "comum/update_config.h"

#include "comum/clock_text.h"
#include "comum/files.h"
#include "comum/layout.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

std::string updateConfigPath(const std::string& home) {
    return joinPath(joinPath(home, layout::kovantDir), layout::updateConfigName);
}

updateConfig decodeUpdateConfig(const std::string& text) {
    updateConfig cfg;
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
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

updateConfig loadUpdateConfig(const std::string& path) {
    auto text = readFile(path);
    if (!text.ok())
        return {};
    return decodeUpdateConfig(text.value);
}

std::string encodeUpdateConfig(bool alwaysUpdate, const std::map<std::string, std::string>& snoozes) {
    nlohmann::ordered_json doc;
    doc["always_update"] = alwaysUpdate;
    if (!snoozes.empty()) {
        // std::map keeps the keys in ascending byte order.
        nlohmann::ordered_json entries = nlohmann::ordered_json::object();
        for (const auto& [version, when] : snoozes)
            entries[version] = when;
        doc["snoozed_versions"] = std::move(entries);
    }
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void saveConfig(const std::string& path, bool alwaysUpdate,
                const std::map<std::string, std::string>& snoozes) {
    (void)makeDirs(dirName(path), 0755);
    (void)writeFile(path, encodeUpdateConfig(alwaysUpdate, snoozes), 0644);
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
    return when && now - *when < snoozeSeconds;
}
