#include "installer_run.h"

#include "comum/fd.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/safe_file.h"
#include "comum/shell_quote.h"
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

std::string removalCommand(const oldPackage& p) {
    std::string q = shellQuote(p.name);
    std::string cmd;
    if (p.manager == "rpm")
        cmd = "(command -v dnf >/dev/null 2>&1 && dnf remove -y " + q +
              ") || (command -v yum >/dev/null 2>&1 && yum remove -y " + q + ") || rpm -e " + q;
    else
        cmd = "apt-get remove -y " + q;
    std::string note = "Removendo versao anterior: " + p.name + " (" + p.manager + " " + p.version + ")...";
    return "(echo " + shellQuote(note) + " && " + cmd + " || true)";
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

std::string installerScript(const std::string& installerCommand, const std::vector<oldPackage>& packages) {
    if (packages.empty())
        return installerCommand;
    std::vector<std::string> removals;
    for (const auto& p : packages)
        removals.push_back(removalCommand(p));
    const std::vector<std::string> lines = {
        "REAL_HOME=\"$HOME\"",
        "if [ -n \"$SUDO_USER\" ]; then",
        "  REAL_HOME=$(getent passwd \"$SUDO_USER\" 2>/dev/null | cut -d: -f6 || echo \"/home/$SUDO_USER\")",
        "elif [ -n \"$PKEXEC_UID\" ]; then",
        "  _PKEXEC_USER=$(getent passwd \"$PKEXEC_UID\" 2>/dev/null | cut -d: -f1 || true)",
        "  [ -n \"$_PKEXEC_USER\" ] && REAL_HOME=$(getent passwd \"$_PKEXEC_USER\" 2>/dev/null | cut -d: -f6 "
        "|| echo "
        "\"/home/$_PKEXEC_USER\")",
        "fi",
        "KOVANT_DIR=\"$REAL_HOME/.kovant\"",
        "KOVANT_BAK=\"\"",
        "if [ -d \"$KOVANT_DIR\" ]; then",
        "  KOVANT_BAK=$(mktemp -d)",
        "  cp -a \"$KOVANT_DIR/.\" \"$KOVANT_BAK/\"",
        "  echo \"Configuracao do quilmar preservada antes da migracao\"",
        "fi",
        installerCommand,
        joinStrings(removals, " && "),
        "if [ -n \"$KOVANT_BAK\" ] && [ -d \"$KOVANT_BAK\" ]; then",
        "  mkdir -p \"$KOVANT_DIR\"",
        "  cp -a \"$KOVANT_BAK/.\" \"$KOVANT_DIR/\"",
        "  if [ -n \"$SUDO_USER\" ]; then chown -R \"$SUDO_USER\" \"$KOVANT_DIR\" 2>/dev/null || true",
        "  elif [ -n \"$_PKEXEC_USER\" ]; then chown -R \"$_PKEXEC_USER\" \"$KOVANT_DIR\" 2>/dev/null || "
        "true",
        "  fi",
        "  rm -rf \"$KOVANT_BAK\"",
        "  echo \"Configuracao restaurada em $KOVANT_DIR\"",
        "fi",
    };
    std::string script;
    for (const auto& l : lines)
        script += l + "\n";
    return script;
}

InstallerFailure runInstaller(const std::string& installerPath, const std::string& sourcePath,
                              const std::string& iconDir, bool telemetryConsent,
                              const InstallerCheck& checkBeforeRun) {
    std::string installer = installerPath;
    if (!pathExists(installer)) {
        const std::string suffix = ".bin";
        std::string shorter =
            installer.size() > suffix.size() &&
                    installer.compare(installer.size() - suffix.size(), suffix.size(), suffix) == 0
                ? installer.substr(0, installer.size() - suffix.size())
                : "";
        if (shorter.empty() || !pathExists(shorter))
            return {InstallFailureKind::InstallerMissing,
                    formatText("installer não encontrado em %s", installerPath.c_str())};
        logUpdate("aviso: installer não encontrado com .bin, usando %s", shorter.c_str());
        installer = shorter;
    }

    // Removed in reverse order of creation on every way out: uninstaller icon, icon, installer.
    std::vector<std::function<void()>> removers;
    struct Cleanup {
        std::vector<std::function<void()>>& r;
        ~Cleanup() {
            for (auto it = r.rbegin(); it != r.rend(); ++it)
                (*it)();
        }
    } cleanup{removers};

    std::string runPath = installer;
    auto binCopy = copyBinToTmp(installer);
    if (binCopy.ok()) {
        runPath = binCopy.value.path;
        removers.push_back(binCopy.value.remove);
    } else {
        logUpdate("aviso: falha ao copiar instalador para /tmp (%s) — usando caminho original",
                  binCopy.error.message.c_str());
    }
    if (checkBeforeRun) {
        if (Error e = checkBeforeRun(runPath))
            return {InstallFailureKind::Rejected, e.message};
    }

    std::string command = shellQuote(runPath) + " --source " + shellQuote(sourcePath) + " --install";
    if (!iconDir.empty()) {
        std::string appIcon = joinPath(iconDir, "kovant-signer.png");
        if (pathExists(appIcon)) {
            TempCopy c = copyIconToTmp(appIcon);
            removers.push_back(c.remove);
            command += " --icon-source " + shellQuote(c.path.empty() ? appIcon : c.path);
        }
        std::string uninstallerIcon = joinPath(iconDir, "desinstalador-icon.png");
        if (!pathExists(uninstallerIcon))
            uninstallerIcon =
                joinPath(joinPath(joinPath(iconDir, "desinstalador"), "media"), "desinstalador-icon.png");
        if (pathExists(uninstallerIcon)) {
            TempCopy c = copyIconToTmp(uninstallerIcon);
            removers.push_back(c.remove);
            command += " --uninstaller-icon-source " + shellQuote(c.path.empty() ? uninstallerIcon : c.path);
        }
    }
    // The user's "no" to anonymous data holds for the installer too.
    if (!telemetryConsent)
        command += " --sem-telemetria";

    std::string script = installerScript(command, detectOldPackages());
    std::string tool = onPath("pkexec") ? "pkexec" : "sudo";
    // Both streams reach our own and, in arrival order, the one buffer for the log and the message.
    ProcessSpec procSpec;
    procSpec.argv = {tool, "bash", "-c", script};
    procSpec.out = Stream::Tee;
    procSpec.err = Stream::Tee;
    procSpec.mergeOutput = true;
    ProcessResult outcome = runProcess(procSpec);

    appendToLog(installLogPath(), outcome.out);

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
