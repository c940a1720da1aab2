/*
 * Decides at launch whether to offer an update, and starts relvane when there is one. checkUpdates
 * passes through a row of gates, from the administrator's policy to relvane's own libraries, and
 * the first that fails logs its reason or returns quietly. The gates that need no network come
 * before the request, so a policy or a pending pause keeps the server from being asked. The other
 * functions supply the steps: fetching and checking the version text, comparing it, finding
 * relvane and building its arguments.
 */
#include "update_check.h"

#include "comum/admin_policy.h"
#include "comum/clock_text.h"
#include "comum/desktop_proxy.h"
#include "comum/download_server.h"
#include "comum/files.h"
#include "comum/http.h"
#include "comum/layout.h"
#include "comum/missing_libraries.h"
#include "comum/process.h"
#include "comum/server_pause.h"
#include "comum/text.h"
#include "comum/update_config.h"
#include "comum/version_text.h"
#include "launcher_log.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>

namespace {

constexpr std::chrono::seconds versionFileTimeout{5};

// Joins all ASCII digits into one number and skips everything else: "4.10.0" gives 4100, and a
// text without digits gives 0.
std::int64_t digitsValue(const std::string& text) {
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            continue;
        int d = c - '0';
        // Tests before multiplying, since signed overflow is undefined. From 922337203685477580, a
        // digit 7 still fits and gives exactly the maximum, while a digit 8 returns the maximum at
        // once.
        if (value > (max - d) / 10)
            return max;
        value = value * 10 + d;
    }
    return value;
}

} // namespace

bool isNewer(const std::string& remote, const std::string& installed) {
    std::int64_t r = digitsValue(remote);
    std::int64_t i = digitsValue(installed);
    // With 4.5.1 on the server and 4.5.1-SNAPSHOT installed both sides are 451, and the snapshot
    // test lets the release replace its own preview.
    return r > i || (r == i && containsText(installed, "SNAPSHOT"));
}

// `now` is passed in because the server's wait may be relative to it. At most one of the two
// fields of the answer is filled: a failure has no version, a 200 has no pause.
VersionAnswer fetchVersionAnswer(const std::string& url, std::time_t now) {
    HttpRequest request;
    request.url = url;
    request.timeout = versionFileTimeout;
    request.maxBody = versionFileLimit;
    HttpResponse response = httpRequest(request);
    // A body over the limit is dropped whole, as a truncated text could still look like a version.
    if (response.error || response.bodyTooLarge || response.status != 200)
        return {"", serverPauseUntil(response.status, response.retryAfter, now)};
    return {versionFromServerText(response.body), std::nullopt};
}

std::string fetchRemoteVersion(const std::string& url) {
    return fetchVersionAnswer(url, std::time(nullptr)).version;
}

std::string versionFromServerText(const std::string& body) {
    std::string version = trimSpace(body);
    // The text goes into addresses, file names and relvane's command line.
    return isPlainVersion(version) ? version : "";
}

// The copy beside the launcher takes precedence over the installed one. Only existence is tested
// here; whether it can be loaded is checked by checkUpdates.
std::string locateRelvane(const std::string& appDir) {
    std::string local = joinPath(appDir, layout::assistantName);
    if (pathExists(local))
        return local;
    std::string installed(layout::installedAssistant);
    if (pathExists(installed))
        return installed;
    return "";
}

std::vector<std::string> relvaneArguments(const RelvaneValues& v) {
    const std::string outputDir = joinPath(v.home, "Downloads");
    // The file name is derived once, in the address; the installer lands under that name in Downloads.
    const std::string downloadURL = installerURL(v.baseURL, v.remoteVersion);
    // installer-path joins the address's last part to the output directory: an address ending in
    // /4.6.0/x.bin with the home /home/ana gives /home/ana/Downloads/x.bin.
    return {
        "--current-version=" + v.installedVersion,
        "--new-version=" + v.remoteVersion,
        "--download-url=" + downloadURL,
        "--output-dir=" + outputDir,
        "--config-path=" + v.configPath,
        "--installer-path=" + joinPath(outputDir, baseName(downloadURL)),
        "--changelog-url=" + releaseNotesURL(v.baseURL, v.remoteVersion),
    };
}

void checkUpdates(const std::string& appDir, const std::string& installedVersion, bool /*verbose*/) {
    // Set before any request, so that the proxy messages of this check reach the launcher's log.
    setProxyLog(logLauncher);
    const PolicyReading& policy = adminPolicyInForce();
    for (const auto& line : policy.logLines())
        logLauncher(line);
    if (policy.policy.Updates == UpdateChecks::Off) {
        logLauncher("Verificação de atualizações desligada pela política do administrador.");
        return;
    }
    logLauncher("Verificando atualizações...");
    std::string home = homeDirectory();
    std::string configPath = updateConfigPath(home);
    // A failed read does not stop the check: the error is logged and the check goes on with the
    // value that came back.
    auto loaded = readUpdateConfig(configPath);
    if (loaded.error)
        logLauncher("Preferências de atualização ignoradas: " + loaded.error.message);
    const updateConfig& cfg = loaded.value;

    std::string why;
    if (!httpAvailable(&why)) {
        logLauncher("Verificação de atualizações indisponível: " + why);
        return;
    }
    const std::string pausePath = serverPausePath(home);
    // Honours a wait stored by an earlier run, before any request goes out.
    if (auto until = pendingServerPause(pausePath, std::time(nullptr))) {
        logLauncher("Servidor pediu para aguardar até " + rfc3339Local(*until) + "; verificação adiada.");
        return;
    }
    VersionAnswer answer = fetchVersionAnswer(versionFileURL(), std::time(nullptr));
    if (answer.pauseUntil) {
        logLauncher("Servidor ocupado; próxima verificação a partir de " + rfc3339Local(*answer.pauseUntil) +
                    ".");
        // Stored on disk because the next check is made by another process. A failed write is only
        // logged. The version is empty in this case, so the function returns at the next test.
        if (Error e = saveServerPause(pausePath, *answer.pauseUntil))
            logLauncher("Pausa do servidor não gravada: " + e.message);
    }
    const std::string& remote = answer.version;
    // The equality test must stand beside isNewer, which calls an installed 4.5.1-SNAPSHOT older
    // than the very same text and would offer it at every start.
    if (remote.empty() || remote == installedVersion || !isNewer(remote, installedVersion))
        return;
    // A snooze is looked up for this remote version, so it comes after the version is known.
    if (isSnoozed(cfg, remote, std::time(nullptr))) {
        logLauncher("Versão " + remote + " em snooze.");
        return;
    }
    std::string relvane = locateRelvane(appDir);
    if (relvane.empty()) {
        logLauncher("relvane não encontrado.");
        return;
    }
    // relvane is not waited for, so the loader's own error would go unseen: the log names what is missing.
    if (auto missing = missingLibraries(relvane); !missing.empty()) {
        logLauncher("relvane não pode ser iniciado, faltam as bibliotecas: " + joinStrings(missing, ", "));
        return;
    }
    std::vector<std::string> args = relvaneArguments({.installedVersion = installedVersion,
                                                      .remoteVersion = remote,
                                                      .baseURL = downloadBaseURL(),
                                                      .home = home,
                                                      .configPath = configPath});
    logLauncher("Iniciando relvane: " + relvane + " [" + joinStrings(args, " ") + "]");

    ProcessSpec procSpec;
    // argv starts with the program itself; the seven options follow it.
    procSpec.argv = {relvane};
    procSpec.argv.insert(procSpec.argv.end(), args.begin(), args.end());
    procSpec.in = Stream::Null;
    procSpec.out = Stream::Null;
    procSpec.err = Stream::Null;
    // Not waited for: relvane lives on beside the signer.
    if (auto started = startProcess(procSpec); !started.ok())
        logLauncher("Erro ao iniciar relvane: " + started.error.message);
}
