// The signer's Java command line and the environment it is given.
#pragma once
#include "comum/process.h"

#include <string>
#include <vector>

inline constexpr const char* signerMainClass = "org.varunel.signer.kovant.desktop.Main";

// Arguments 1 to 18: heap, encoding, time zone, module access, temporary and native library directories.
std::vector<std::string> jvmOptions(const std::string& appDir);
// The chosen JAR, ":", and lib/plugins/* with a literal "*" that the Java runtime expands.
std::string signerClassPath(const std::string& jarPath, const std::string& appDir);
// The whole argument list after the Java path: the JVM options, "-cp", the class path, the main class,
// and "-m" when the launcher was given "-m".
std::vector<std::string> javaArguments(std::vector<std::string> jvmOpts, const std::string& classPath,
                                       bool passM);

// The command as one shell line for the log: the Java path unchanged, then each argument, quoted when
// it holds "*", a space, ";" or "=". Only logged, never run.
std::string shellCommandLine(const std::string& java, const std::vector<std::string>& args);

// /opt/firefox, /usr/lib/firefox, /usr/lib64/firefox
std::vector<std::string> firefoxDirectories();
// Puts the browser directories that exist in front of the launcher's own value of `name` in the
// command's environment; nothing changes when none exists.
void updateEnvForFirefox(ProcessSpec& cmd, bool verbose, const std::string& name, const std::string& sep);
// Replaces the first entry whose name matches `name` without regard to case by "name=value", or
// appends one.
void setEnvironmentEntry(std::vector<std::string>& env, const std::string& name, const std::string& value);
