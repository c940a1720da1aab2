/*
 * Finds and deletes desktop entries that start an AppImage of this product. removerLegado goes
 * through the system folders first and then the home's folders, which it cleans under the user's
 * own ids when a user name is given. For each folder limparPasta lists the .desktop files, reads
 * each one and lets ehAtalhoLegado decide from its text. Folders and entries that cannot be opened
 * or read are skipped without a message, so the clean-up never stops the caller with an error.
 */
#include "legacy.h"

#include "comum/as_user.h"
#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/text.h"
#include "comum/walk.h"
#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool mencionaProduto(std::string_view value) {
    std::string v = toLowerAscii(value);
    return containsText(v, "kovant") || containsText(v, "quilmar");
}

// The value of a "Key=value" line when the key is `key` or a localised form of it ("Name[pt_BR]").
bool valorDaChave(std::string_view line, std::string_view key, std::string_view& value) {
    if (!line.starts_with(key))
        return false;
    std::string_view rest = line.substr(key.size());
    // For "Name[pt_BR]=Quilmar" the rest is "[pt_BR]=Quilmar"; the bracket closes at index 6,
    // seven characters go, and "=Quilmar" is left.
    if (rest.starts_with("[")) {
        size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return false;
        rest.remove_prefix(close + 1);
    }
    // Only blanks may stand between key and "=". This is what rejects longer keys:
    // "Nameless=kovant" leaves "less=kovant", whose first character is not "=".
    size_t i = rest.find_first_not_of(" \t");
    if (i == std::string_view::npos || rest[i] != '=')
        return false;
    value = rest.substr(i + 1);
    return true;
}

bool doProduto(const std::string& content) {
    // Group headers are not looked at, so a matching key counts in whichever group it stands.
    for (const auto& raw : splitString(content, "\n")) {
        std::string line = trimSpace(raw);
        // A view into `line`, valid only within this pass of the loop.
        std::string_view value;
        for (std::string_view key : {"Name", "Exec", "Icon"})
            if (valorDaChave(line, key, value) && mencionaProduto(value))
                return true;
    }
    return false;
}

Result<std::string> lerEntrada(int dirFd, const std::string& name) {
    // O_NONBLOCK: a FIFO named like an entry must not hold the installation.
    UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return {"", errnoError(errno)};
    ReadAll read = readAll(fd.get());
    if (read.error)
        return {"", errnoError(read.error)};
    return {std::move(read.data), {}};
}

// Deletes the legacy entries of one open folder; returns the full paths removed, in name order.
std::vector<std::string> limparPasta(int dirFd, const std::string& shownDir) {
    // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate; dirFd is
    // still needed to open and unlink the entries.
    int listFd = ::dup(dirFd);
    if (listFd < 0)
        return {};
    DIR* d = ::fdopendir(listFd);
    if (!d) {
        ::close(listFd);
        return {};
    }
    // The names are collected before anything is deleted, so the directory does not change under
    // readdir.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n.ends_with(".desktop"))
            names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());

    std::vector<std::string> removed;
    for (const auto& n : names) {
        auto content = lerEntrada(dirFd, n);
        if (!content.ok() || !ehAtalhoLegado(content.value))
            continue;
        if (::unlinkat(dirFd, n.c_str(), 0) == 0)
            removed.push_back(shownDir + "/" + n);
    }
    return removed;
}

void informarRemovidos(const std::vector<std::string>& removed) {
    for (const auto& p : removed)
        printOut(formatText("  Atalho legado removido: %s\n", p.c_str()));
}

// The home's folders, walked without following links; each removed path ends with a NUL.
Result<std::string> limparPastasDoHome(const std::string& home) {
    // The list travels as one string because that is the result type handed back through
    // runAsUser; a NUL cannot occur in a path, so it separates them unambiguously.
    std::string out;
    for (const auto& rel : pastasLegadoUsuario()) {
        auto dir = openBelow(home, rel);
        if (!dir.ok())
            continue;
        for (const auto& p : limparPasta(dir.value.get(), home + "/" + rel))
            out += p + '\0';
    }
    return {std::move(out), {}};
}

} // namespace

bool ehAtalhoLegado(const std::string& content) {
    // Just these two spellings count, unlike the product name, which is matched in any case.
    if (!containsText(content, ".AppImage") && !containsText(content, ".appimage"))
        return false;
    // An entry that names the installed launcher anywhere stays, even if another of its lines
    // still mentions an AppImage.
    if (containsText(content, layout::launcherLink))
        return false;
    return doProduto(content);
}

const std::vector<std::string>& pastasLegadoSistema() {
    static const std::vector<std::string> folders = {std::string(layout::systemApplicationsDir),
                                                     std::string(layout::systemAutostartDir)};
    return folders;
}

const std::vector<std::string>& pastasLegadoUsuario() {
    // Relative to the home; the desktop folder is listed under both its English and its Portuguese
    // name.
    static const std::vector<std::string> folders = {std::string(layout::userApplicationsDir),
                                                     std::string(layout::userAutostartDir), "Desktop",
                                                     "Área de Trabalho"};
    return folders;
}

void removerLegado(const std::string& source, const std::string& user, const std::string& home) {
    printOut("Limpando arquivos legados...\n");
    printOut(formatText("  Arquivo de origem preservado: %s\n", baseName(source).c_str()));

    for (const auto& folder : pastasLegadoSistema()) {
        UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir)
            informarRemovidos(limparPasta(dir.get(), folder));
    }

    // Without a real user (under pkexec), the installer's own home from its environment.
    const char* envHome = std::getenv("HOME");
    // The caller's home wins over HOME. With both empty, only the system folders are cleaned.
    std::string h = !home.empty() ? home : (envHome ? envHome : "");
    if (h.empty())
        return;
    Result<std::string> removed;
    if (!user.empty()) {
        // The user's own folders are cleaned by the user: a link planted there reaches nothing of root's.
        auto ids = lookupUserIds(user);
        // Without the user's ids the home is left alone rather than cleaned with the installer's
        // own rights.
        if (!ids.ok())
            return;
        removed = runAsUser(ids.value, [&] { return limparPastasDoHome(h); });
    } else {
        removed = limparPastasDoHome(h);
    }
    if (!removed.ok())
        return;
    std::vector<std::string> paths;
    // The length is given explicitly because a view built from the bare literal would end at the
    // NUL and be empty. Empty pieces, such as one after the final NUL, are dropped.
    for (const auto& p : splitString(removed.value, std::string_view("\0", 1)))
        if (!p.empty())
            paths.push_back(p);
    informarRemovidos(paths);
}
