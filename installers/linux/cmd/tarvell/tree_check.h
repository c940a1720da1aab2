// What a new tree must show before it is switched in: a runtime that starts and a signer's JAR that is
// whole. A tree that fails is never installed, whatever the extraction said.
#pragma once
#include "comum/error.h"

#include <chrono>
#include <string>

// The time that `java -version` of the new runtime is given.
inline constexpr std::chrono::seconds prazoDoRuntime{10};

// `verificarRuntime` and `verificarJars` of the tree at `dir`; the error names the cause.
Error verificarArvoreNova(const std::string& dir);

// The tree's "jre_amd64/bin/java -version" exits 0 within `prazoDoRuntime`.
Error verificarRuntime(const std::string& dir);

// The tree's "lib" holds at least one signer JAR, and each is a complete zip archive.
Error verificarJars(const std::string& dir);

// The file ends with a zip archive's end of central directory that agrees with the file: its comment
// reaches the end, its central directory lies before it and starts with a directory entry.
Error verificarZipCompleto(const std::string& path);
