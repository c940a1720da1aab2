/*
 * Finds the bundled Java program and the signer's JAR under the application directory, and takes a
 * version text from the JAR's name. Both searches return a full path, or an empty string that the
 * caller must test for. A failed search writes to the log and then tells the user, on the console
 * in verbose mode and in a dialog otherwise. The JAR search uses the looser, case-insensitive
 * listing only when the exact pattern has found nothing.
 */
#include "java_discovery.h"

#include "comum/files.h"
#include "comum/layout.h"
#include "comum/text.h"
#include "console.h"
#include "error_dialog.h"
#include "launcher_log.h"

#include <algorithm>
#include <fnmatch.h>
#include <functional>

namespace {

constexpr const char* jarPattern = "kovant-signer*.jar";

std::vector<std::string> matchPattern(const std::string& dir) {
    std::vector<std::string> found;
    auto names = listDirectory(dir);
    // A directory that cannot be read counts as no match; listCandidates then tries it again and
    // prints the error in verbose mode.
    if (!names.ok())
        return found;
    for (const auto& name : names.value)
        if (::fnmatch(jarPattern, name.c_str(), FNM_PERIOD) == 0)
            found.push_back(joinPath(dir, name));
    return found;
}

std::vector<std::string> listCandidates(const std::string& dir, bool verbose) {
    std::vector<std::string> found;
    auto names = listDirectory(dir);
    if (!names.ok()) {
        if (verbose)
            printOut("Erro ao ler diretório lib: " + names.error.message + "\n");
        return found;
    }
    for (const auto& name : names.value) {
        // The lower-case copy serves only for comparing; the path keeps the name as it is on disk,
        // which a case-sensitive file system needs.
        std::string lower = toLowerAscii(name);
        std::string path = joinPath(dir, name);
        if (lower.starts_with("kovant-signer") && lower.ends_with(".jar") && !isDirectory(path))
            found.push_back(path);
    }
    return found;
}

} // namespace

std::vector<std::string> javaCandidates(const std::string& appDir) {
    return {joinPath(appDir, "jre/bin/java"), joinPath(appDir, "jre_amd64/bin/java")};
}

std::string findJava(const std::string& appDir, bool verbose) {
    std::vector<std::string> candidates = javaCandidates(appDir);
    for (const auto& java : candidates) {
        // The order of javaCandidates decides: jre wins over jre_amd64 when both exist.
        if (pathExists(java)) {
            if (verbose)
                printOut("Usando Java em: " + java + "\n");
            logLauncher("Java encontrado em: " + java);
            return java;
        }
    }
    std::string message = "JRE não encontrada!\n\nA aplicação requer o Java Runtime Environment (JRE).\n\n"
                          "Caminhos verificados:\n";
    for (const auto& java : candidates)
        message += "  • " + java + "\n";
    message += "\nPor favor, reinstale a aplicação ou verifique a instalação do Java.";
    // A one-line form for the log, since the message itself spans several lines. Outside verbose
    // mode showErrorGUI logs that message as well, so the log then holds both.
    logLauncher("ERRO: JRE não encontrada. Caminhos verificados: " + joinStrings(candidates, ", "));
    if (verbose)
        printOut(message + "\n");
    else
        showErrorGUI(message);
    return "";
}

std::string jarDirectory(const std::string& appDir) {
    return joinPath(appDir, "lib");
}

std::string findKovantSignerJar(const std::string& appDir, bool verbose) {
    std::string dir = jarDirectory(appDir);
    std::string pattern = joinPath(dir, jarPattern);
    if (verbose)
        printOut("Buscando JAR em: " + pattern + "\n");
    logLauncher("Buscando JAR com pattern: " + pattern);

    std::vector<std::string> candidates = matchPattern(dir);
    // Reached with an upper-case name such as "KOVANT-SIGNER-4.5.1.JAR"; one exact match is enough
    // to keep such names out of the choice.
    if (candidates.empty()) {
        if (verbose)
            printOut("Busca por " + pattern +
                     " falhou ou não encontrou nada. Tentando listagem manual de diretório...\n");
        candidates = listCandidates(dir, verbose);
    }
    // The candidates share one directory, so the file names decide: "4.5.1" beats "4.10.0" because
    // "5" is above "1", and "kovant-signer.jar" beats "kovant-signer-4.5.1.jar" because "." is
    // above "-". max_element needs a non-empty list here, as its result is dereferenced.
    if (!candidates.empty()) {
        // A plain descending byte order, not a version order.
        std::string chosen = *std::max_element(candidates.begin(), candidates.end());
        if (verbose)
            printOut("Usando JAR: " + baseName(chosen) + "\n");
        return chosen;
    }

    logLauncher("Nenhum arquivo kovant-signer*.jar encontrado no diretório lib");
    if (verbose)
        printOut("ERRO: Nenhum arquivo kovant-signer*.jar encontrado no diretório lib.\n");
    else
        showErrorGUI(
            "Instalação incompleta!\n\nNão foi encontrado o arquivo kovant-signer*.jar no diretório:\n" +
            dir + "\n\nPor favor, reinstale a aplicação.");
    return "";
}

std::string installedVersionFromJar(const std::string& jarPath) {
    // Each end is cut only on an exact match, case included, so the result need not be a version:
    // "kovant-signer.jar" gives "kovant-signer".
    std::string name = baseName(jarPath);
    if (name.starts_with(layout::jarPrefix))
        name.erase(0, layout::jarPrefix.size());
    if (name.ends_with(layout::jarSuffix))
        name.erase(name.size() - layout::jarSuffix.size());
    return name;
}
