// Putting a tree on disk before it goes live: a power loss after the switch must find every file of the
// new tree whole, not the names of files whose data was still in memory.
#pragma once
#include "comum/error.h"

#include <string>

enum class Sincronia {
    PorArquivo,           // fsync of every file and directory of the tree
    PorSistemaDeArquivos, // one syncfs of the file system that holds it
    Nenhuma,              // for the benchmark's comparison with an installer that did not sync
};

// The way the installer syncs: per file, unless QK_SINCRONIA says "syncfs" or "nenhuma" (the benchmark
// measures the three; builds with tests only, a published installer always syncs per file).
Sincronia sincroniaEscolhida();

// Syncs every file and directory below `path`, and `path` itself, without entering a mount inside it.
// Returns the first error (the data of a file that failed to reach the disk may be lost).
Error sincronizarArvore(const std::string& path, Sincronia modo);

// Syncs the directory `path` itself: its entries (a rename, a new name) reach the disk.
Error sincronizarDiretorio(const std::string& path);
