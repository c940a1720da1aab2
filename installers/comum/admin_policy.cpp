/*
 * Turns a JSON text into a policy plus notes on what was refused, and keeps one reading for the
 * whole process. Reading goes from the file check in readAdminFile to decodeAdminPolicy, and the
 * caller then prefixes the notes with the path. A text that is not an object gives no policy at
 * all, while a bad value costs only that value, which keeps its default.
 */
#include "comum/admin_policy.h"

#include "comum/admin_file.h"
#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/text.h"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace {

constexpr const char* kDownloadKey = "url_base_download";
constexpr const char* kUpdatesKey = "atualizacoes";
constexpr const char* kTelemetryKey = "telemetria";

std::string ignored(const std::string& path, const std::string& why) {
    return "política " + path + " ignorada: " + why;
}

} // namespace

// decodeAdminPolicy compares with these same words, so a change here also changes what a policy
// file may say.
std::string_view updateChecksText(UpdateChecks u) {
    switch (u) {
    case UpdateChecks::Off:
        return "desligadas";
    case UpdateChecks::NotifyOnly:
        return "somente_avisar";
    case UpdateChecks::On:
        break;
    }
    return "ligadas";
}

PolicyReading decodeAdminPolicy(const std::string& text) {
    PolicyReading r;
    // With exceptions off, a syntax error comes back as a discarded value and not as a throw.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        r.notes.push_back("não é um objeto JSON");
        return r;
    }
    // Set before the values are looked at: an object whose values are all refused, or an empty
    // one, is still a policy in force.
    r.policy.InForce = true;
    if (auto it = j.find(kDownloadKey); it != j.end()) {
        // A mirror serves the installers that root will run: only over HTTPS.
        if (it->is_string() && it->get<std::string>().starts_with("https://") &&
            it->get<std::string>().size() > 8) {
            std::string url = it->get<std::string>();
            while (url.ends_with('/'))
                url.pop_back();
            r.policy.DownloadBaseURL = url;
        } else {
            r.notes.push_back(std::string(kDownloadKey) + " ignorado: precisa ser um endereço https://");
        }
    }
    if (auto it = j.find(kUpdatesKey); it != j.end()) {
        // A value that is not a string is dumped as JSON, so true becomes "true", matches no mode
        // and shows up in the note.
        const std::string v = it->is_string() ? it->get<std::string>() : it->dump();
        if (v == updateChecksText(UpdateChecks::On))
            r.policy.Updates = UpdateChecks::On;
        else if (v == updateChecksText(UpdateChecks::Off))
            r.policy.Updates = UpdateChecks::Off;
        else if (v == updateChecksText(UpdateChecks::NotifyOnly))
            r.policy.Updates = UpdateChecks::NotifyOnly;
        else
            r.notes.push_back(std::string(kUpdatesKey) + " ignorado: valor " + v +
                              " (use ligadas, desligadas ou somente_avisar)");
    }
    if (auto it = j.find(kTelemetryKey); it != j.end()) {
        // The sense is inverted: false in the file sets TelemetryOff. The text "false" is no
        // boolean and leaves telemetry as it was.
        if (it->is_boolean())
            r.policy.TelemetryOff = !it->get<bool>();
        else
            r.notes.push_back(std::string(kTelemetryKey) + " ignorado: precisa ser true ou false");
    }
    return r;
}

PolicyReading readAdminPolicyAt(const std::string& dir, const std::string& name, uid_t owner) {
    const std::string path = joinPath(dir, name);
    const AdminFile file = readAdminFile(dir, name, owner, adminPolicySizeLimit);
    if (!file.found) {
        PolicyReading none;
        if (!file.problem.empty())
            none.notes.push_back(ignored(path, file.problem));
        return none;
    }
    PolicyReading r = decodeAdminPolicy(file.text);
    // Without a policy the notes explain why the whole file was ignored; otherwise they are
    // remarks on a policy that stands, and must not say that it was ignored.
    if (!r.policy.InForce) {
        for (auto& n : r.notes)
            n = ignored(path, n);
        return r;
    }
    for (auto& n : r.notes)
        n = "política " + path + ": " + n;
    return r;
}

std::vector<std::string> PolicyReading::logLines() const {
    std::vector<std::string> lines;
    if (policy.InForce)
        lines.push_back("política do administrador em vigor: " + joinPath(adminPolicyDir, adminPolicyName));
    lines.insert(lines.end(), notes.begin(), notes.end());
    return lines;
}

const PolicyReading& adminPolicyInForce() {
    // Initialised on the first call, so a file changed later is seen only by a new process.
    static const PolicyReading reading =
        readAdminPolicyAt(std::string(adminPolicyDir), std::string(adminPolicyName), 0);
    return reading;
}

std::string describeAdminPolicy(const adminPolicy& p) {
    if (!p.InForce)
        return "nenhuma\n";
    std::string out;
    out += std::string(kDownloadKey) + ": " + (p.DownloadBaseURL.empty() ? "(padrão)" : p.DownloadBaseURL) +
           "\n";
    out += std::string(kUpdatesKey) + ": " + std::string(updateChecksText(p.Updates)) + "\n";
    // Inverted back, so that the report shows the value as the file would write it.
    out += std::string(kTelemetryKey) + ": " + (p.TelemetryOff ? "false" : "true") + "\n";
    return out;
}
