// A target that is a mount point of its own cannot be renamed: its new tree is built in a hidden
// directory inside it, and the top-level entries are exchanged one by one. A record of the switch, on
// disk before the first exchange, lets the next run finish it or undo it, so that a run killed or cut by
// a power loss halfway never leaves a mix of two versions for longer than until the next run.
#pragma once
#include "comum/error.h"

#include <string>
#include <sys/types.h>
#include <vector>

// The record inside the target: "." + the target's name + ".registro-da-troca".
std::string caminhoDoRegistro(const std::string& alvo);

// One top-level entry of the new tree, as the record holds it.
struct EntradaDaTroca {
    std::string nome;
    ino_t inode = 0;             // the new entry's, which tells at each moment on which side it is
    bool substituiOutra = false; // the target held an entry of that name: exchanged, not moved
};

// The record's text and back. A text that is not a whole record reads as an error.
struct RegistroDaTroca {
    std::string novo; // name of the directory inside the target that holds the new tree
    std::vector<EntradaDaTroca> entradas;
};
std::string textoDoRegistro(const RegistroDaTroca& registro);
Result<RegistroDaTroca> lerTextoDoRegistro(const std::string& text);

// Puts every top-level entry of `novo` (a directory directly inside `alvo`, synced) in `alvo`: the record
// first, then an exchange per entry (a move where the target has none), the two directories synced, the
// record removed. `novo` then holds the entries that were replaced, to be removed. On an error every entry
// is put back; when that fails too the record stays for the next run.
Error trocarEntradas(const std::string& alvo, const std::string& novo);

// Before anything else in a target that is a mount point: a switch that a record shows unfinished is
// completed when every new entry is in place, else undone; then the record's leftovers and the new trees
// of earlier runs inside the target are removed.
Error retomarTrocaDeEntradas(const std::string& alvo);
