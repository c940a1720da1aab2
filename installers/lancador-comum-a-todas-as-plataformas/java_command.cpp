/*
 * Builds the signer's Java arguments, a printable form of a command, and the environment entry
 * that names the browser directories. jvmOptions and signerClassPath supply the pieces that
 * javaArguments puts in order, and shellCommandLine turns such a list into text.
 * updateEnvForFirefox works on a ProcessSpec instead: it gives it an environment if it has none
 * and changes one entry through setEnvironmentEntry.
 */
#include "java_command.h"

#include "comum/files.h"
#include "comum/shell_quote.h"
#include "comum/text.h"
#include "console.h"

#include <cstdlib>

namespace {
std::string toUpperAscii(std::string s) {
    // Only "a" to "z" change and the length stays the same, which the prefix comparison in
    // setEnvironmentEntry relies on.
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}
} // namespace

std::vector<std::string> jvmOptions(const std::string& appDir) {
    return {
        "-Xms256m",
        "-Xmx4096m",
        "-XX:MinHeapFreeRatio=20",
        "-XX:MaxHeapFreeRatio=40",
        "-Dfile.encoding=UTF-8",
        "-Duser.timezone=GMT-3",
        "--add-modules=jdk.crypto.cryptoki",
        "--add-exports=jdk.crypto.cryptoki/sun.security.pkcs11.wrapper=ALL-UNNAMED",
        "--add-exports=jdk.crypto.cryptoki/sun.security.pkcs11=ALL-UNNAMED",
        "--add-opens=java.base/java.lang=ALL-UNNAMED",
        "--add-opens=java.base/java.util=ALL-UNNAMED",
        "--add-opens=java.base/java.io=ALL-UNNAMED",
        "--add-opens=java.desktop/javax.swing=ALL-UNNAMED",
        "--add-opens=java.desktop/java.awt=ALL-UNNAMED",
        "--add-opens=java.base/java.lang.reflect=ALL-UNNAMED",
        "--add-opens=java.base/sun.security.x509=ALL-UNNAMED",
        "-Djava.io.tmpdir=/tmp",
        "-Djava.library.path=" + appDir,
    };
}

std::string signerClassPath(const std::string& jarPath, const std::string& appDir) {
    return jarPath + ":" + joinPath(joinPath(appDir, "lib/plugins"), "*");
}

std::vector<std::string> javaArguments(std::vector<std::string> jvmOpts, const std::string& classPath,
                                       bool passM) {
    std::vector<std::string> args = std::move(jvmOpts);
    args.push_back("-cp");
    args.push_back(classPath);
    // Java passes whatever follows the main class to the program, so the JVM options and the class
    // path must come before it and "-m" after it.
    args.push_back(signerMainClass);
    if (passM)
        args.push_back("-m");
    return args;
}

std::string shellCommandLine(const std::string& java, const std::vector<std::string>& args) {
    std::string line = java;
    for (const auto& a : args) {
        // "-Dfile.encoding=UTF-8" is quoted for its "=", while "-Xmx4096m" goes in bare.
        bool quote = a.find_first_of("* ;=") != std::string::npos;
        line += " " + (quote ? shellQuote(a) : a);
    }
    return line;
}

std::vector<std::string> firefoxDirectories() {
    return {"/opt/firefox", "/usr/lib/firefox", "/usr/lib64/firefox"};
}

void setEnvironmentEntry(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    std::string prefix = toUpperAscii(name) + "=";
    std::string entry = name + "=" + value;
    for (auto& e : env) {
        // The "=" at the end of the prefix keeps longer names apart: "LD_LIBRARY_PATH_X=/x" does
        // not match "LD_LIBRARY_PATH=". An entry shorter than the prefix gives a shorter substr
        // and so cannot match.
        if (toUpperAscii(e.substr(0, prefix.size())) == prefix) {
            // The whole entry is replaced, so the name takes the caller's spelling too.
            e = entry;
            return;
        }
    }
    env.push_back(entry);
}

void updateEnvForFirefox(ProcessSpec& cmd, bool verbose, const std::string& name, const std::string& sep) {
    std::vector<std::string> parts;
    for (const auto& dir : firefoxDirectories()) {
        if (pathExists(dir)) {
            parts.push_back(dir);
            if (verbose)
                printOut("Encontrado Firefox em: " + dir + "\n");
        }
    }
    if (parts.empty())
        return;
    // An empty value is left out, as it would leave a separator with nothing after it. With
    // /opt/firefox present, the separator ":" and the current value "/x", the result is
    // "/opt/firefox:/x".
    if (const char* current = std::getenv(name.c_str()); current && *current)
        parts.emplace_back(current);
    std::string value = joinStrings(parts, sep);
    // The entry is added to a full environment; starting from an empty list would leave it as the
    // only variable.
    if (!cmd.env)
        cmd.env = currentEnvironment();
    setEnvironmentEntry(*cmd.env, name, value);
    if (verbose)
        printOut(name + " atualizado para o processo: " + value + "\n");
}
