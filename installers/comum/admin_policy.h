// The administrator's policy: one root-owned JSON file that an IT team deploys to every desktop. It
// points the programs at a mirror, turns update checks off or down to a notice, and turns telemetry off
// for the whole machine. It wins over the user's preferences and over the built-in settings; the
// download server's environment variables still win over it (see download_server.h).
//
//   {
//     "url_base_download": "https://espelho.exemplo.gov.br/kovant/downloads",
//     "atualizacoes": "ligadas" | "desligadas" | "somente_avisar",
//     "telemetria": false
//   }
//
// A file that a user could have changed (not owned by root, writable by group or others, or reached
// through a link, its directory included) is ignored as a whole, and the reason is logged.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

inline constexpr std::string_view adminPolicyDir = "/etc/kovant";
inline constexpr std::string_view adminPolicyName = "politica.json";
// A real policy is a few lines; anything bigger is not one.
inline constexpr std::size_t adminPolicySizeLimit = 64 * 1024;

enum class UpdateChecks {
    On,         // "ligadas": as without a policy
    Off,        // "desligadas": the launcher asks the server nothing
    NotifyOnly, // "somente_avisar": the notice is shown, without a way to install
};

struct adminPolicy {
    bool InForce = false;        // a file was found and taken
    std::string DownloadBaseURL; // "url_base_download"; "" keeps the built-in base
    UpdateChecks Updates = UpdateChecks::On;
    bool TelemetryOff = false; // "telemetria": false
};

// The policy and what the programs log about it: the problems (a file ignored, a value ignored), and
// the line that says a policy is in force.
struct PolicyReading {
    adminPolicy policy;
    std::vector<std::string> notes;
    std::vector<std::string> logLines() const;
};

// Reads `name` in `dir`. Both must belong to `owner` and be writable by nobody else, and neither may be
// a link; a missing file is no policy and no note.
PolicyReading readAdminPolicyAt(const std::string& dir, const std::string& name, uid_t owner);
// The values of a policy text; a value that is not valid is left out with a note.
PolicyReading decodeAdminPolicy(const std::string& text);

// The machine's policy, read once per process ("/etc/kovant/politica.json", owned by root).
const PolicyReading& adminPolicyInForce();

// "ligadas", "desligadas" or "somente_avisar".
std::string_view updateChecksText(UpdateChecks u);
// The policy as the support report shows it, one "chave: valor" per line.
std::string describeAdminPolicy(const adminPolicy& p);
