/*
 * Builds the help desk's text report section by section and writes it to the user's home.
 * buildSupportReport runs the probes in a fixed order and appends their text to one string; a
 * probe that cannot read its source adds a short reason or a "none" line, so one missing file
 * leaves the rest of the report intact. The paths it reads come mostly from SupportReportSources,
 * while the environment, the policy and the loaded libraries are those of the running process.
 * writeSupportReport is the step that stores the result.
 */
#include "support_report.h"

#include "comum/admin_policy.h"
#include "comum/clock_text.h"
#include "comum/curl_library.h"
#include "comum/desktop_proxy.h"
#include "comum/download_server.h"
#include "comum/files.h"
#include "comum/hosts_entry.h"
#include "comum/layout.h"
#include "comum/safe_file.h"
#include "comum/server_pause.h"
#include "comum/text.h"
#include "comum/update_config.h"
#include "comum/user_log.h"
#include "comum/walk.h"
#include "quilmar_settings.h"

#include <cstdlib>
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <limits>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The default bound for readSmall; the hosts file is read under its own, larger bound.
constexpr std::size_t kSmallFileLimit = 64 * 1024;
constexpr std::size_t kHostsLimit = 1024 * 1024;
// A double, so that freeSpace divides without integer truncation.
constexpr double kMiB = 1024.0 * 1024.0;

void section(std::string& out, const std::string& title) {
    out += "\n== " + title + " ==\n";
}

// Puts the failure into the report in place of the content. A caller that parses the text
// afterwards simply finds none of its keys in that line.
std::string textOrWhyNot(const Result<std::string>& r) {
    return r.ok() ? r.value : "(não lido: " + r.error.message + ")\n";
}

// A small file of the system's own (os-release, p11-kit's modules), whose links are the system's.
std::string readSmall(const std::string& path, std::size_t limit = kSmallFileLimit) {
    return textOrWhyNot(readRegularFile(path, limit, LinksRefused::Nowhere));
}

// The end of a file, at most `limit` bytes, read with no link in any component of its path.
std::string tailOf(const std::string& path, std::size_t limit) {
    // The largest size_t lifts the size limit of the open: a log may be far bigger than the tail,
    // and the bound is applied below by the read offset.
    auto fd = openRegularFile(path, std::numeric_limits<std::size_t>::max(), LinksRefused::InEveryComponent);
    if (!fd.ok())
        return "(não lido: " + fd.error.message + ")\n";
    const off_t size = ::lseek(fd.value.get(), 0, SEEK_END);
    // With a limit of 262144, a file of 300000 bytes is read from offset 37856, and a file of 1000
    // bytes from 0.
    const off_t from = size > static_cast<off_t>(limit) ? size - static_cast<off_t>(limit) : 0;
    std::string out(static_cast<std::size_t>(size - from), '\0');
    const ssize_t n = size > 0 ? ::pread(fd.value.get(), out.data(), out.size(), from) : 0;
    // pread may return fewer bytes than asked, for instance when the log shrinks meanwhile; the
    // string is cut to what really arrived, and to nothing on an error.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (from > 0)
        out = "(... " + std::to_string(from) + " bytes anteriores omitidos)\n" + out;
    // The offset counts bytes, so the cut can fall inside a multi-byte character; the text is made
    // valid UTF-8 before it joins the report.
    return validUtf8(out);
}

// Returns the unquoted value of a KEY=value line, or "" when the key is absent. For PRETTY_NAME,
// the line PRETTY_NAME="Debian" gives Debian. When a key is repeated, the last line wins.
std::string osReleaseValue(const std::string& text, const std::string& key) {
    std::string value;
    for (const auto& line : splitString(text, "\n")) {
        // The "=" belongs to the match, so a longer key with the same beginning does not count.
        if (line.starts_with(key + "=")) {
            value = line.substr(key.size() + 1);
            while (!value.empty() && (value.front() == '"' || value.front() == '\''))
                value.erase(0, 1);
            while (!value.empty() && (value.back() == '"' || value.back() == '\''))
                value.pop_back();
        }
    }
    return value;
}

std::string freeSpace(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return path + ": " + errnoText(errno) + "\n";
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. With 262144
    // blocks of 4096 bytes the result is 1024 MiB. The product is formed in doubles, which keeps
    // huge file systems from overflowing an integer.
    const double free = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) / kMiB;
    return formatText("%s: %.0f MiB livres\n", path.c_str(), free);
}

std::string libraryLoads(const char* name) {
    // Really loads the library, so a missing dependency of it shows up too. RTLD_LOCAL keeps its
    // symbols from serving libraries loaded later.
    void* h = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (h == nullptr) {
        // dlerror describes the latest failure and is cleared by reading it, so it is called once
        // and its result kept.
        const char* why = dlerror();
        return std::string(name) + ": não carrega (" + (why ? why : "?") + ")\n";
    }
    dlclose(h);
    return std::string(name) + ": carrega\n";
}

// Whether a process of that name runs, from /proc/<pid>/comm.
bool processRunning(const std::string& proc, const std::string& name) {
    auto entries = listDirectory(proc);
    if (!entries.ok())
        return false;
    for (const auto& e : entries.value) {
        // Only the all-digit entries of /proc are processes.
        if (e.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end between the listing and this read; it is then passed over. The kernel
        // ends comm with a newline, hence the trim, and cuts the name to 15 characters, so a
        // longer name would never match.
        auto comm = readFile(joinPath(joinPath(proc, e), "comm"));
        if (comm.ok() && trimSpace(comm.value) == name)
            return true;
    }
    return false;
}

// Lists the *.module files of the colon-separated directories with the library each one names. A
// directory that cannot be listed is skipped.
std::string p11kitModules(const std::string& dirs) {
    std::string out;
    for (const auto& dir : splitString(dirs, ":")) {
        auto names = listDirectory(dir);
        if (!names.ok())
            continue;
        for (const auto& n : names.value) {
            if (!n.ends_with(".module"))
                continue;
            std::string module;
            for (const auto& line : splitString(readSmall(joinPath(dir, n)), "\n"))
                if (trimSpace(line).starts_with("module:"))
                    module = trimSpace(trimSpace(line).substr(7));
            // A file without a "module:" line, or one that could not be read, is still listed, by
            // its path alone.
            out += joinPath(dir, n) + (module.empty() ? "" : " -> " + module) + "\n";
        }
    }
    return out.empty() ? "nenhum módulo PKCS#11 registrado no p11-kit\n" : out;
}

// Takes each version from the jar's file name, as what stands between the layout's prefix and
// suffix. Several jars give several lines, which shows leftovers of another installation.
std::string installedVersions(const std::string& appDir) {
    const std::string lib = joinPath(appDir, "lib");
    auto names = listDirectory(lib);
    std::string out;
    if (names.ok())
        for (const auto& n : names.value)
            if (n.starts_with(layout::jarPrefix) && n.ends_with(layout::jarSuffix))
                out += "versão " +
                       n.substr(layout::jarPrefix.size(),
                                n.size() - layout::jarPrefix.size() - layout::jarSuffix.size()) +
                       " (" + joinPath(lib, n) + ")\n";
    // The same line appears when lib itself cannot be listed.
    return out.empty() ? "nenhum " + std::string(layout::jarPrefix) + "*.jar em " + lib + "\n" : out;
}

// Shows the proxy variables first, then what the desktop settings decide for the two addresses
// that the update uses.
std::string proxyInUse() {
    std::string out;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        // A variable set to the empty text is treated as unset.
        if (const char* v = std::getenv(name); v && *v)
            out += std::string("variável ") + name + "=" + withoutCredentials(v) + "\n";
    }
    for (const std::string& url : {versionFileURL(), downloadBaseURL() + "/"}) {
        ProxyDecision d = proxyForURL(url);
        // Decisions that did not come from the desktop are left out; the variables are already
        // listed above.
        if (!d.fromDesktop)
            continue;
        out += url + ": " + (d.proxy.empty() ? "conexão direta" : withoutCredentials(d.proxy)) + " (" +
               d.origin + ")\n";
    }
    return out.empty() ? "nenhum proxy configurado (conexão direta)\n" : out;
}

} // namespace

// Order matters only to the reader, since each section stands by itself. The time in `now` serves
// both the heading and the test for a pending server pause.
std::string buildSupportReport(const SupportReportSources& s) {
    std::string out = "Quilmar Kovant — relatório para o suporte\n";
    out += "gerado em " + rfc3339Local(s.now) + "\n";

    section(out, "Instalação");
    out += "diretório: " + s.appDir + "\n";
    out += installedVersions(s.appDir);

    section(out, "Sistema");
    const std::string osRelease = readSmall(s.osRelease);
    out += "distribuição: " + osReleaseValue(osRelease, "PRETTY_NAME") + "\n";
    out += std::string("glibc: ") + gnu_get_libc_version() + "\n";
    for (const char* v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_SESSION_TYPE"})
        out += std::string(v) + "=" + (std::getenv(v) ? std::getenv(v) : "") + "\n";

    section(out, "Bibliotecas");
    out += libraryLoads("libgtk-3.so.0");
    std::string why;
    out +=
        curlLibrary().ok() ? "libcurl: carrega\n" : "libcurl: não carrega (" + curlLibrary().missing + ")\n";

    section(out, "Política do administrador");
    const PolicyReading& policy = adminPolicyInForce();
    out += describeAdminPolicy(policy.policy);
    for (const auto& line : policy.notes)
        out += line + "\n";

    section(out, "Servidor de download e proxy");
    out += "versão: " + versionFileURL() + "\n";
    out += "downloads: " + downloadBaseURL() + "\n";
    out += proxyInUse();
    // The line appears only while a pause is pending; reading it here explains a launcher that
    // makes no update check.
    if (auto pause = pendingServerPause(serverPausePath(s.home), s.now))
        out += "servidor pediu para aguardar até " + rfc3339Local(*pause) + "\n";

    section(out, "Linha do hosts (" + s.hosts + ")");
    // An unreadable hosts file is reported as such, apart from AUSENTE, which means that it was
    // read and lacks the mapping.
    auto hosts = readRegularFile(s.hosts, kHostsLimit);
    if (!hosts.ok())
        out += "não lido: " + hosts.error.message + "\n";
    else
        out += hostsMapsHost(hosts.value, settings::localServiceHost)
                   ? "presente: " + std::string(settings::localServiceHost) + "\n"
                   : "AUSENTE: " + std::string(settings::localServiceHost) + "\n";

    // The home, the tool directory and /tmp may lie on different file systems, so each is
    // measured.
    section(out, "Espaço livre");
    out += freeSpace(s.home);
    out += freeSpace(std::string(layout::toolDir));
    out += freeSpace("/tmp");

    section(out, "Cartão e token");
    out += std::string("pcscd: ") + (processRunning(s.proc, "pcscd") ? "em execução" : "parado") + "\n";
    out += p11kitModules(s.p11kitModuleDirs);

    const std::string kovant = joinPath(s.home, layout::kovantDir);
    section(out, "Preferências (" + updateConfigPath(s.home) + ")");
    out += textOrWhyNot(readRegularFile(updateConfigPath(s.home), updateConfigSizeLimit,
                                        LinksRefused::InEveryComponent)) +
           "\n";

    // The home is the user's: this program may be root, and a linked ~/.kovant leads to no one's logs.
    auto kovantFd = openNoLinks(kovant);
    // Lists through the descriptor already opened, so the names come from the directory that
    // passed the link check, even if the path is changed afterwards.
    auto names = kovantFd.ok() ? listDirectoryAt(kovantFd.value.get(), kovant)
                               : Result<std::vector<std::string>>{{}, kovantFd.error};
    // Without a readable directory the report just ends here, with no log sections.
    if (names.ok()) {
        for (const auto& n : names.value) {
            if (!n.ends_with(".log"))
                continue;
            section(out, "Log " + joinPath(kovant, n));
            // Each log is opened afresh by its path, and tailOf refuses links again, so a linked
            // log file yields a "não lido" line.
            out += tailOf(joinPath(kovant, n), supportReportLogTail);
        }
    }
    return out;
}

Result<std::string> writeSupportReport(const SupportReportSources& s) {
    const std::string path = joinPath(s.home, supportReportName);
    // Error converts to true when it holds a failure; the path is returned only after the file has
    // been written.
    if (Error e = replaceUserFile(path, buildSupportReport(s), 0600))
        return {"", e};
    return {path, {}};
}
