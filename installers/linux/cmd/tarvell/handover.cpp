/*
 * Hands the installation over to the graphical assistant carried in the bundle. The needed members
 * are unpacked flat into a temporary directory, the assistant is checked for missing libraries,
 * then started with the versions and paths it needs, and waited for. A result of -1 means that no
 * hand-over took place and the caller should go on by itself; other values are the final exit
 * status. The temporary directory lives until the assistant has ended.
 */
#include "handover.h"

#include "bundle_data.h"
#include "bundle_reader.h"
#include "comum/exit_codes.h"
#include "comum/fd.h"
#include "comum/files.h"
#include "comum/missing_libraries.h"
#include "comum/process.h"
#include "comum/temp_path.h"
#include "comum/text.h"
#include "console.h"
#include "installed_version.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <unistd.h>

// Both spellings of the text files are listed because names are compared with case. Members that
// the bundle lacks are simply not extracted.
const std::vector<std::string> handoverMembers = {"relvane",          "changelog.md",   "CHANGELOG.md",
                                                  "termos-uso.txt",   "TERMOS-USO.txt", "instalador-icon.png",
                                                  "kovant-signer.png"};

namespace {

std::string withoutDotSlash(std::string name) {
    // Repeats, so "././relvane" also becomes "relvane".
    while (name.rfind("./", 0) == 0)
        name.erase(0, 2);
    return name;
}

// The first of the names that exists in the directory, or "".
std::string firstExisting(const std::string& dir, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        std::string p = joinPath(dir, n);
        if (pathExists(p))
            return p;
    }
    return "";
}

// The caller's environment with APPDIR set to the directory, as the last entry and the only one.
std::vector<std::string> environmentWithAppdir(const std::string& dir) {
    // An inherited APPDIR is dropped first: with two entries of one name, which one a program sees
    // depends on how it looks it up.
    std::vector<std::string> env = environmentWithout({"APPDIR"});
    env.push_back("APPDIR=" + dir);
    return env;
}

} // namespace

// Succeeds even when a wanted name is not in the bundle, so callers must check for the files they
// cannot do without. On an error the temporary directory goes away with its owner.
Result<TempPath> extractFilesToTmp(const std::vector<std::string>& wanted) {
    auto dir = makeTempDir("kovant-installer-");
    if (!dir.ok())
        return {{}, wrapError("criar tmpdir", dir.error)};
    const std::string tmp = dir.value.path();

    std::set<std::string> names;
    // Wanted names and entry names lose their "./" alike, so "./relvane" in the bundle matches
    // "relvane" here.
    for (const auto& w : wanted)
        names.insert(withoutDotSlash(w));

    BundleReader reader(bundleBytes());
    if (reader.openError()) {
        return {{}, wrapError("abrir bundle", reader.openError())};
    }
    for (;;) {
        BundleEntry entry;
        Error stepError;
        BundleReader::Step step = reader.next(entry, stepError);
        if (step == BundleReader::Step::End)
            break;
        if (step == BundleReader::Step::Failed) {
            // The reader repeats the same error from here on: a damaged bundle is no hand-over.
            return {{}, wrapError("ler bundle", stepError)};
        }
        std::string name = withoutDotSlash(cleanPath(entry.name));
        // Directories and links are passed over even under a wanted name. The data of an unwanted
        // entry is skipped before the next step.
        if (!names.count(name) || entry.kind != EntryKind::File) {
            (void)reader.skipData();
            continue;
        }
        // Only the last part of the name is kept, so everything lands directly in the directory;
        // of two members with the same last part, the later overwrites the earlier.
        std::string dest = joinPath(tmp, baseName(name));
        // A program cut short must never be started: any failure here ends the hand-over.
        UniqueFd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, entry.perm & 07777));
        if (!fd)
            return {{}, makeError("open " + dest + ": " + errnoText(errno))};
        if (Error e = reader.copyDataTo(fd.get()))
            return {{}, wrapError("extrair " + dest, e)};
        // Closed by hand because a write error may only show up at this point, which the
        // destructor could not report. release() gives up ownership first, so the descriptor is
        // not closed twice.
        if (::close(fd.release()) != 0)
            return {{}, makeError("close " + dest + ": " + errnoText(errno))};
        debugLine("extraído para tmp: " + dest);
    }
    // Ownership of the directory passes to the caller, and the files last as long as the returned
    // object.
    return {std::move(dir.value), {}};
}

int launchInstallGUI() {
    auto extracted = extractFilesToTmp(handoverMembers);
    if (!extracted.ok()) {
        debugLine("launchInstallGUI: falha ao extrair arquivos: " + extracted.error.message);
        return -1;
    }
    // Removed with everything in it when the hand-over ends.
    const std::string dir = extracted.value.path();

    const std::string program = joinPath(dir, "relvane");
    if (!pathExists(program)) {
        debugLine("launchInstallGUI: relvane não encontrado no bundle");
        return -1;
    }
    // On a desktop without the assistant's libraries (no GTK 3) the loader would stop it with status 127
    // and an English message, and the installation would end there: the terminal path installs instead.
    if (auto missing = missingLibraries(program); !missing.empty()) {
        printErr("  Aviso: o assistente gráfico não pode ser aberto, faltam neste sistema as bibliotecas: " +
                 joinStrings(missing, ", ") + ". A instalação continua pelo terminal.\n");
        return -1;
    }
    // The assistant receives the path of this installer, so without it there is nothing useful to
    // start.
    auto self = executablePath();
    if (!self.ok()) {
        debugLine("launchInstallGUI: não foi possível obter path do executável: " + self.error.message);
        return -1;
    }

    std::vector<std::string> args = {
        "--installation-mode",
        "--new-version=" + compiledVersion(),
        "--current-version=" + getInstalledVersion(),
        "--installer-path=" + self.value,
        "--source-=" + self.value,
    };
    // The option is left out when neither spelling was extracted, so the assistant is not given a
    // path that does not exist.
    if (std::string notes = firstExisting(dir, {"changelog.md", "CHANGELOG.md"}); !notes.empty())
        args.push_back("--changelog-file=" + notes);
    if (std::string terms = firstExisting(dir, {"termos-uso.txt", "TERMOS-USO.txt"}); !terms.empty())
        args.push_back("--terms-file=" + terms);

    debugLine("launchInstallGUI: " + program + " [" + joinStrings(args, " ") + "]");
    ProcessSpec procSpec;
    procSpec.argv = {program};
    procSpec.argv.insert(procSpec.argv.end(), args.begin(), args.end());
    procSpec.env = environmentWithAppdir(dir);
    ProcessResult r = runProcess(procSpec);
    if (!r.started()) {
        debugLine("launchInstallGUI: erro: " + r.startError.message);
        return exitStatus(ExitCode::Cancelled);
    }
    // Checked before the exit code, which describes a normal end only. An assistant that was
    // killed by a signal counts as no hand-over.
    if (r.signal != 0)
        return -1;
    // The assistant's own way of saying that it could not open a window; it is turned into -1 and
    // not passed on as a final status.
    if (r.exitCode == exitStatus(ExitCode::NoDisplay)) {
        debugLine("launchInstallGUI: relvane não conseguiu abrir o display");
        return -1;
    }
    return r.exitCode;
}
