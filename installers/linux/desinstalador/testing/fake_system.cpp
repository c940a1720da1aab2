#include "fake_system.h"

#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/text.h"

#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records "<tool>\0<argc>\0<args...>" and plays the package managers' part of the script.
const char* kPrivilegeTool = R"SH(#!/bin/sh
state="$QK_FAKE_STATE"
{ printf '%s\0' "$(basename "$0")" "$#"; printf '%s\0' "$@"; } >> "$state/privilege.log"
script="$3"
[ -f "$state/removals-fail" ] || case "$script" in *"apt-get remove"*)
  rm -f "$state/dpkg"
  [ -f "$state/dpkg-files" ] && while read -r f; do rm -f "$f"; done < "$state/dpkg-files" ;;
esac
[ -f "$state/removals-fail" ] || case "$script" in *"rpm -e"*) rm -f "$state/rpm" ;; esac
[ -f "$state/privilege.delay" ] && sleep "$(cat "$state/privilege.delay")"
[ -f "$state/privilege.out" ] && cat "$state/privilege.out"
exit "$(cat "$state/privilege.status" 2>/dev/null || echo 0)"
)SH";

} // namespace

// A file that cannot be read gives an empty text, so a test that caused no privilege call gets an
// empty list and not an error.
std::string readText(const std::string& path) {
    auto r = readFile(path);
    return r.ok() ? r.value : "";
}

FakeSystem::FakeSystem() : root_("qk-uninstaller-") {
    home_ = root_.path() + "/home";
    bin_ = root_.path() + "/bin";
    state_ = root_.path() + "/state";
    for (const auto& d : {home_, bin_, state_})
        (void)makeDirs(d, 0755);

    // Copied into strings before setenv, which may invalidate the pointer that getenv returned.
    // The flag separates an unset variable from an empty one, so the destructor can restore either
    // state.
    if (const char* h = std::getenv("HOME")) {
        hadHome_ = true;
        savedHome_ = h;
    }
    if (const char* p = std::getenv("PATH")) {
        hadPath_ = true;
        savedPath_ = p;
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("PATH", bin_.c_str(), 1);
    ::setenv("QK_FAKE_STATE", state_.c_str(), 1);

    for (const char* tool : {"sh", "bash", "grep", "cat", "rm", "basename", "printf", "sed"})
        linkTool(tool);
    // Prints the record whatever the arguments are, and nothing when there is no record. The
    // status is 0 in both cases, so only the output tells whether the package is installed.
    writeScript("dpkg-query", "#!/bin/sh\ncat \"$QK_FAKE_STATE/dpkg\" 2>/dev/null\nexit 0\n");
    writeScript("rpm", "#!/bin/sh\ncat \"$QK_FAKE_STATE/rpm\" 2>/dev/null\nexit 0\n");
    setPrivilegeTools(true, true);
}

FakeSystem::~FakeSystem() {
    if (hadHome_)
        ::setenv("HOME", savedHome_.c_str(), 1);
    else
        ::unsetenv("HOME");
    if (hadPath_)
        ::setenv("PATH", savedPath_.c_str(), 1);
    else
        ::unsetenv("PATH");
    ::unsetenv("QK_FAKE_STATE");
}

void FakeSystem::writeScript(const std::string& name, const std::string& body) {
    // The old entry goes first because the name may be a link to a real program made by linkTool.
    // The chmod at the end sets the exact mode, whatever the umask took away.
    std::string path = joinPath(bin_, name);
    (void)removePath(path);
    (void)writeFile(path, body, 0755);
    ::chmod(path.c_str(), 0755);
}

void FakeSystem::linkTool(const std::string& name) {
    // Searches fixed directories and not PATH, which the constructor has already replaced.
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        std::string real = joinPath(dir, name);
        if (pathExists(real)) {
            std::string link = joinPath(bin_, name);
            (void)removePath(link);
            if (::symlink(real.c_str(), link.c_str()) != 0)
                throw std::runtime_error("symlink " + link);
            return;
        }
    }
    throw std::runtime_error("no program " + name + " on this machine");
}

void FakeSystem::removeTool(const std::string& name) {
    (void)removePath(joinPath(bin_, name));
}

void FakeSystem::installDebian(const std::string& line, const std::vector<std::string>& ownedFiles) {
    (void)writeFile(joinPath(state_, "dpkg"), line + "\n", 0644);
    std::string list;
    for (const auto& f : ownedFiles)
        list += f + "\n";
    (void)writeFile(joinPath(state_, "dpkg-files"), list, 0644);
}

void FakeSystem::installRpm(const std::vector<std::string>& lines) {
    (void)writeFile(joinPath(state_, "rpm"), joinStrings(lines, "\n") + "\n", 0644);
}

bool FakeSystem::debianInstalled() const {
    return pathExists(joinPath(state_, "dpkg"));
}

std::string FakeSystem::addHomeFile(const std::string& relative, const std::string& content) {
    std::string path = joinPath(home_, relative);
    (void)makeDirs(dirName(path), 0755);
    (void)writeFile(path, content, 0644);
    return path;
}

void FakeSystem::setPrivilegeTools(bool pkexec, bool sudo) {
    // Both are removed first, so a call can also take away a tool that the constructor or an
    // earlier call installed.
    removeTool("pkexec");
    removeTool("sudo");
    if (pkexec)
        writeScript("pkexec", kPrivilegeTool);
    if (sudo)
        writeScript("sudo", kPrivilegeTool);
}

void FakeSystem::setPrivilegeAnswer(int status, const std::string& output) {
    (void)writeFile(joinPath(state_, "privilege.status"), std::to_string(status) + "\n", 0644);
    (void)writeFile(joinPath(state_, "privilege.out"), output, 0644);
}

void FakeSystem::failPackageRemovals() {
    (void)writeFile(joinPath(state_, "removals-fail"), "", 0644);
}

void FakeSystem::setPrivilegeDelay(const std::string& seconds) {
    linkTool("sleep");
    (void)writeFile(joinPath(state_, "privilege.delay"), seconds + "\n", 0644);
}

std::vector<PrivilegeCall> FakeSystem::privilegeCalls() const {
    std::string log = readText(joinPath(state_, "privilege.log"));
    // The explicit length is needed: as a plain C string "\0" would be an empty separator. NUL
    // separates the fields because the recorded script itself contains newlines.
    std::vector<std::string> fields = splitString(log, std::string_view("\0", 1));
    std::vector<PrivilegeCall> calls;
    size_t i = 0;
    // Each call is a tool name, a count and that many arguments: "pkexec", "3" and three texts
    // advance i by 5. An empty field left after the last NUL has no successor, so the loop stops
    // there.
    while (i + 1 < fields.size()) {
        PrivilegeCall call;
        call.tool = fields[i];
        size_t n = std::stoul(fields[i + 1]);
        i += 2;
        // The second bound keeps a log that ends early from being read past its last field.
        for (size_t k = 0; k < n && i < fields.size(); ++k)
            call.args.push_back(fields[i++]);
        calls.push_back(call);
    }
    return calls;
}

std::string FakeSystem::homeLog() const {
    return readText(joinPath(home_, ".kovant/uninstall.log"));
}
