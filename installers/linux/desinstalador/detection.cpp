#include "detection.h"

#include "comum/files.h"
#include "comum/layout.h"
#include "comum/process.h"
#include "comum/text.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// The older distribution package of the signer, in the Debian and RPM package databases.
constexpr const char* kDebianQuery =
    R"(dpkg-query -W -f='${Package}\t${Version}\n' quilmar-kovant 2>/dev/null || true)";
constexpr const char* kRpmQuery = "rpm -qa 2>/dev/null | grep -iE '^quilmar-kovant' || true";

std::vector<std::string> candidates() {
    std::vector<std::string> dirs = {"/opt", "/usr/local/bin"};
    std::string home = homeFromEnvironment();
    if (!home.empty()) {
        dirs.push_back(joinPath(home, "Applications"));
        dirs.push_back(joinPath(home, ".local/bin"));
    }
    dirs.push_back("/usr/bin");
    return dirs;
}

bool namesProduct(const std::string& nameLower) {
    return containsText(nameLower, "quilmar") || containsText(nameLower, "kovant");
}

// Only an image that names the product is ours: "all" must never delete another application.
bool isAppImage(const std::string& nameLower) {
    return nameLower.ends_with(".appimage") && namesProduct(nameLower);
}

bool isStandalone(const std::string& nameLower) {
    return nameLower == "quilmar-kovant" || nameLower == "kovant-signer";
}

bool isOldFormat(const std::string& nameLower) {
    return !nameLower.empty() && nameLower.back() == '.' && namesProduct(nameLower);
}

// Judges one entry that is not a directory by its own name (a link is judged as itself, never followed).
void judge(const std::string& path, std::vector<std::string>& found, std::vector<InstallItem>& items) {
    std::string name = baseName(path);
    std::string nameLower = toLowerAscii(name);
    bool appImage = isAppImage(nameLower);
    bool standalone = isStandalone(nameLower);
    bool oldFormat = isOldFormat(nameLower);
    if (!appImage && !standalone && !oldFormat)
        return;
    for (const auto& f : found)
        if (f == path)
            return;
    std::string type = appImage ? "AppImage" : oldFormat ? "" : "Isolado";
    items.push_back({type, name, path, ""});
    found.push_back(path);
}

// Depth one: the base is entered when it is a real directory; directories inside it are not.
void scanBase(const std::string& base, std::vector<std::string>& found, std::vector<InstallItem>& items) {
    struct stat st {};
    if (::lstat(base.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        judge(base, found, items);
        return;
    }
    auto names = listDirectory(base);
    if (!names.ok())
        return;
    for (const auto& name : names.value) {
        std::string path = joinPath(base, name);
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        judge(path, found, items);
    }
}

std::string queryOutput(const char* commandLine) {
    ProcessSpec procSpec;
    procSpec.argv = {"sh", "-c", commandLine};
    procSpec.in = Stream::Null;
    procSpec.out = Stream::Capture;
    procSpec.err = Stream::Null;
    return runProcess(procSpec).out;
}

} // namespace

bool sameInstallation(const InstallItem& a, const InstallItem& b) {
    return a.Type == b.Type && a.Path == b.Path && a.Package == b.Package;
}

std::string homeFromEnvironment() {
    const char* home = std::getenv("HOME");
    // "/" is the home of no one (root started with HOME=/ by a service or a bare sudo): taking it would
    // make /.kovant and scan /Applications.
    if (!home || cleanPath(home) == "/")
        return "";
    return home;
}

bool commandExists(const std::string& name) {
    return onPath(name);
}

std::vector<InstallItem> detects() {
    std::vector<std::string> found;
    std::vector<InstallItem> items;
    std::string link(layout::launcherLink);
    // A tree parked by an installation cut short is still the installation: its link dangles until
    // the next installer run puts the tree back, and only the uninstaller would ever remove it.
    if (pathExists(link) || pathExistsNoFollow(std::string(layout::parkedLauncher))) {
        items.push_back({"Instalador", "Quilmar Kovant (SFX)", link, ""});
        found.push_back(link);
    }
    for (const auto& base : candidates())
        scanBase(base, found, items);
    return items;
}

std::vector<InstallItem> detectDebian() {
    std::vector<InstallItem> items;
    if (!commandExists("dpkg-query"))
        return items;
    for (const auto& line : splitString(queryOutput(kDebianQuery), "\n")) {
        std::string trimmed = trimSpace(line);
        if (trimmed.empty())
            continue;
        // The first white-space separated field is the package name.
        size_t end = trimmed.find_first_of(" \t\r\n\v\f");
        std::string package = trimmed.substr(0, end);
        items.push_back({"Debian", package, "", package});
    }
    return items;
}

std::vector<InstallItem> detectRPM() {
    std::vector<InstallItem> items;
    if (!commandExists("rpm"))
        return items;
    for (const auto& line : splitString(queryOutput(kRpmQuery), "\n")) {
        std::string trimmed = trimSpace(line);
        if (!trimmed.empty())
            items.push_back({"RPM", trimmed, "", trimmed});
    }
    return items;
}

std::vector<InstallItem> detectAll() {
    std::vector<InstallItem> items = detects();
    for (auto& i : detectDebian())
        items.push_back(std::move(i));
    for (auto& i : detectRPM())
        items.push_back(std::move(i));
    return items;
}
