#include "installer_run.h"

#include "comum/fd.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/safe_file.h"
#include "comum/text.h"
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

std::string tempDirectory() {
    const char* t = std::getenv("TMPDIR");
    return (t && *t) ? std::string(t) : std::string("/tmp");
}

// A new file from the pattern (its X's replaced) in the temporary directory.
Result<std::pair<std::string, UniqueFd>> makeTempFile(const std::string& prefix, const std::string& suffix) {
    std::string pattern = joinPath(tempDirectory(), prefix + "XXXXXX" + suffix);
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return {{}, errnoError(errno)};
    return {{std::string(buf.data()), UniqueFd(fd)}, {}};
}

Error copyAll(int from, int to) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errnoError(errno);
        }
        if (n == 0)
            return {};
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errnoError(errno);
            }
            off += w;
        }
    }
}

std::function<void()> remover(const std::string& path) {
    return [path] { ::unlink(path.c_str()); };
}

ProcessResult query(std::vector<std::string> argv) {
    ProcessSpec procSpec;
    procSpec.argv = std::move(argv);
    procSpec.in = Stream::Null;
    procSpec.out = Stream::Capture;
    procSpec.err = Stream::Null;
    return runProcess(procSpec);
}

// The script's status is the installer's, or the package removal's when that failed.
InstallerFailure failureOf(const ProcessResult& outcome) {
    if (outcome.success())
        return {};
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

Result<TempCopy> copyBinToTmp(const std::string& path) {
    UniqueFd src(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!src)
        return {
            {},
            makeError(formatText("não foi possível abrir %s: %s", path.c_str(), errnoText(errno).c_str()))};
    auto tmp = makeTempFile("kovant-installer-", "");
    if (!tmp.ok())
        return {{}, wrapError("não foi possível criar arquivo temporário", tmp.error)};
    auto& [tmpPath, fd] = tmp.value;
    if (Error e = copyAll(src.get(), fd.get())) {
        fd.reset();
        ::unlink(tmpPath.c_str());
        return {{}, wrapError("falha ao copiar para /tmp", e)};
    }
    fd.reset();
    if (::chmod(tmpPath.c_str(), 0755) != 0) {
        Error e = errnoError(errno);
        ::unlink(tmpPath.c_str());
        return {{}, wrapError("falha ao definir permissões", e)};
    }
    return {TempCopy{tmpPath, remover(tmpPath)}, {}};
}

TempCopy copyIconToTmp(const std::string& path) {
    if (path.empty())
        return {};
    // Only a regular file of an icon's size, never through a link (the copy is made readable to all).
    auto src = openRegularFile(path, kIconSizeLimit);
    if (!src.ok())
        return {};
    auto tmp = makeTempFile("kovant-icon-", ".png");
    if (!tmp.ok())
        return {};
    auto& [tmpPath, fd] = tmp.value;
    // On the descriptor: the name in /tmp is not trusted between the copy and the mode change.
    if (copyAll(src.value.get(), fd.get()) || ::fchmod(fd.get(), 0644) != 0) {
        fd.reset();
        ::unlink(tmpPath.c_str());
        return {};
    }
    fd.reset();
    return TempCopy{tmpPath, remover(tmpPath)};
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

InstallerFailure runInstaller(const std::string& installerPath, const std::string& sourcePath,
                              const std::string& iconDir, bool telemetryConsent,
                              const InstallerCheck& checkBeforeRun) {
    const MachineFacts facts{.fileExists = [](const std::string& p) { return pathExists(p); },
                             .pkexecOnPath = onPath("pkexec")};
    InstallerPlan plan = planInstallerRun({.installerPath = installerPath,
                                           .sourcePath = sourcePath,
                                           .iconDir = iconDir,
                                           .telemetryConsent = telemetryConsent},
                                          facts);
    if (!plan.missingMessage.empty())
        return {InstallFailureKind::InstallerMissing, plan.missingMessage};
    if (!plan.fallbackWarning.empty())
        logUpdate("%s", plan.fallbackWarning.c_str());

    // Removed in reverse order of creation on every way out: uninstaller icon, icon, installer.
    std::vector<std::function<void()>> removers;
    struct Cleanup {
        std::vector<std::function<void()>>& r;
        ~Cleanup() {
            for (auto it = r.rbegin(); it != r.rend(); ++it)
                (*it)();
        }
    } cleanup{removers};

    auto binCopy = copyBinToTmp(plan.installer);
    if (binCopy.ok()) {
        plan.installer = binCopy.value.path;
        removers.push_back(binCopy.value.remove);
    } else {
        logUpdate("aviso: falha ao copiar instalador para /tmp (%s) — usando caminho original",
                  binCopy.error.message.c_str());
    }
    if (checkBeforeRun) {
        if (Error e = checkBeforeRun(plan.installer))
            return {InstallFailureKind::Rejected, e.message};
    }
    for (auto& icon : plan.icons) {
        TempCopy c = copyIconToTmp(icon.file);
        removers.push_back(c.remove);
        if (!c.path.empty())
            icon.file = c.path;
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
    return failureOf(outcome);
}
