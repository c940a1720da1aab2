// The private Java runtime and the signer's JAR inside the application directory. A system Java is never
// used.
#pragma once
#include <string>
#include <vector>

// jre/bin/java, then jre_amd64/bin/java, under the application directory.
std::vector<std::string> javaCandidates(const std::string& appDir);
// The first candidate that exists (links followed), or "" after reporting that none does.
std::string findJava(const std::string& appDir, bool verbose);

// "lib" under the application directory.
std::string jarDirectory(const std::string& appDir);
// The chosen lib/kovant-signer*.jar (case-sensitive wildcard, else a case-insensitive listing; the
// greatest path in byte order), or "" after reporting that there is none.
std::string findKovantSignerJar(const std::string& appDir, bool verbose);

// The version carried by the JAR's file name: "kovant-signer-4.5.1.jar" gives "4.5.1".
std::string installedVersionFromJar(const std::string& jarPath);
