#include "installer_run.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "update/verified_run.h"
#include "update_log.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The icons the installer is given are small PNG files; tarvell refuses bigger ones too.
constexpr size_t kIconSizeLimit = 4 << 20;
const std::array<const char*, 2> kPackageNames = {"quilmar-kovant", "kovant-signer"};
const std::array<const char*, 7> kRpmReleaseFiles = {
    "/etc/redhat-release", "/etc/fedora-release", "/etc/suse-release",     "/etc/opensuse-release",
    "/etc/centos-release", "/etc/rocky-release",  "/etc/almalinux-release"};

ProcessResult query(std::vector<std::string> argv) {
    ProcessSpec procSpec;
    procSpec.argv = std::move(argv);
    procSpec.in = Stream::Null;
    procSpec.out = Stream::Capture;
    procSpec.err = Stream::Null;
    return runProcess(procSpec);
}

// Root's reason for refusing the installer, when that is how the run ended.
std::string refusalIn(const ProcessResult& outcome) {
    if (!outcome.started() || outcome.signal != 0 || outcome.exitCode != verifiedRunRefusedStatus)
        return "";
    size_t at = outcome.out.rfind(verifiedRunRefusal);
    if (at == std::string::npos || (at > 0 && outcome.out[at - 1] != '\n'))
        return "";
    at += verifiedRunRefusal.size();
    return outcome.out.substr(at, outcome.out.find('\n', at) - at);
}

// The script's status is the installer's, or the package removal's when that failed.
InstallerFailure failureOf(const ProcessResult& outcome, bool verified) {
    if (outcome.success())
        return {};
    if (std::string refusal = verified ? refusalIn(outcome) : ""; !refusal.empty())
        return {InstallFailureKind::Rejected, refusal, outcome.exitCode};
    if (outcome.started() && outcome.signal == 0 && outcome.exitCode == 126)
        return {InstallFailureKind::AuthenticationRefused,
                "autenticação cancelada ou senha incorreta — a instalação requer permissão de administrador "
                "(código 126)",
                126};
    return {InstallFailureKind::Other,
            formatText("Erro: %s\n\nDetalhes do processo:\n%s", outcome.describe().c_str(),
                       trimSpace(outcome.out).c_str()),
            outcome.exitCode};
}

} // namespace

Result<TempPath> copyBinToTmp(const std::string& path) {
    UniqueFd src(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!src)
        return {
            {},
            makeError(formatText("não foi possível abrir %s: %s", path.c_str(), errnoText(errno).c_str()))};
    auto tmp = makeTempFile("kovant-installer-");
    if (!tmp.ok())
        return {{}, wrapError("não foi possível criar arquivo temporário", tmp.error)};
    if (CopyFailure f = copyAll(src.get(), tmp.value.fd.get()))
        return {{}, wrapError("falha ao copiar para /tmp", errnoError(f.error))};
    // On the descriptor: the name in /tmp is not trusted between the copy and the mode change.
    if (::fchmod(tmp.value.fd.get(), 0755) != 0)
        return {{}, wrapError("falha ao definir permissões", errnoError(errno))};
    tmp.value.fd.reset();
    return {std::move(tmp.value.path), {}};
}

TempPath copyIconToTmp(const std::string& path) {
    if (path.empty())
        return {};
    // Only a regular file of an icon's size, never through a link (the copy is made readable to all).
    auto src = openRegularFile(path, kIconSizeLimit);
    if (!src.ok())
        return {};
    auto tmp = makeTempFile("kovant-icon-", ".png");
    if (!tmp.ok())
        return {};
    // On the descriptor: the name in /tmp is not trusted between the copy and the mode change.
    if (copyAll(src.value.get(), tmp.value.fd.get()) || ::fchmod(tmp.value.fd.get(), 0644) != 0)
        return {};
    return std::move(tmp.value.path);
}

bool isDebSystem() {
    return onPath("dpkg");
}

bool isRpmSystem() {
    if (!onPath("rpm"))
        return false;
    for (const char* f : kRpmReleaseFiles)
        if (pathExists(f))
            return true;
    ProcessResult r = query({"rpm", "-qa", "--queryformat", "%{NAME}\n"});
    return r.success() && !trimSpace(r.out).empty();
}

std::vector<oldPackage> detectOldPackages() {
    std::vector<oldPackage> found;
    if (isDebSystem()) {
        const std::string installed = "install ok installed";
        for (const char* name : kPackageNames) {
            ProcessResult r = query({"dpkg-query", "-W", "-f=${Status} ${Version}", name});
            std::string out = trimSpace(r.out);
            if (!r.success() || out.rfind(installed, 0) != 0)
                continue;
            std::string version = out;
            if (version.rfind(installed + " ", 0) == 0)
                version = version.substr(installed.size() + 1);
            else
                version = version.substr(installed.size());
            found.push_back({"deb", name, trimSpace(version)});
        }
    }
    if (isRpmSystem()) {
        for (const char* name : kPackageNames) {
            ProcessResult r = query({"rpm", "-q", "--queryformat", "%{VERSION}", name});
            std::string out = trimSpace(r.out);
            if (!r.success() || out.empty() || containsText(out, "not installed") ||
                containsText(out, "No packages"))
                continue;
            found.push_back({"rpm", name, out});
        }
    }
    return found;
}

InstallerFailure runInstaller(const InstallerRequest& request) {
    const MachineFacts facts{.fileExists = [](const std::string& p) { return pathExists(p); },
                             .pkexecOnPath = onPath("pkexec")};
    InstallerPlan plan = planInstallerRun(request, facts);
    if (!plan.missingMessage.empty())
        return {InstallFailureKind::InstallerMissing, plan.missingMessage};
    if (!plan.fallbackWarning.empty())
        logUpdate("%s", plan.fallbackWarning.c_str());

    // The copies are removed on every way out. An update's installer is copied by root itself. Without
    // a copy nothing runs: the file at its own path is one that the user (or anyone they run) can still
    // change after this point.
    Result<TempPath> binCopy;
    if (plan.verifier.empty()) {
        binCopy = copyBinToTmp(plan.installer);
        if (!binCopy.ok()) {
            logUpdate("falha ao copiar instalador para /tmp (%s): nada foi executado",
                      binCopy.error.message.c_str());
            return {InstallFailureKind::Other, "Erro: " + binCopy.error.message};
        }
        plan.installer = binCopy.value.path();
    }
    std::vector<TempPath> iconCopies;
    for (auto& icon : plan.icons) {
        TempPath copy = copyIconToTmp(icon.file);
        if (copy)
            icon.file = copy.path();
        iconCopies.push_back(std::move(copy));
    }

    std::string script = installerScript(installerCommand(plan), detectOldPackages());
    // Both streams reach our own and, in arrival order, the one buffer for the log and the message.
    ProcessSpec procSpec;
    procSpec.argv = {plan.privilegeTool, "bash", "-c", script};
    procSpec.out = Stream::Tee;
    procSpec.err = Stream::Tee;
    procSpec.mergeOutput = true;
    ProcessResult outcome = runProcess(procSpec);

    appendToLog(installLogPath(), outcome.out);
    return failureOf(outcome, !plan.verifier.empty());
}
