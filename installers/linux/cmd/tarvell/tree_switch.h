// The installed tree is replaced by a new one, built beside it on the same file system, in one step:
// until then the installed tree is not touched, and a run that fails or is killed leaves it working.
#pragma once
#include "comum/error.h"
#include "comum/fd.h"

#include <string>

// A new, empty directory beside `instalado`, mode 0700 while it is being filled:
// "." + its name + ".troca-" + six random characters.
Result<std::string> criarDiretorioDeTroca(const std::string& instalado);
// The same inside the directory `onde` (a target that is a mount point holds its own new tree).
Result<std::string> criarDiretorioDeTrocaEm(const std::string& onde, const std::string& instalado);
// Removes those directories of earlier runs in `onde`; errors are ignored, the leftovers only take space.
void removerSobrasDeTroca(const std::string& onde, const std::string& instalado);

// Where the switch without an exchange parks the installed tree for the moment between its two renames:
// "." + its name + ".anterior". A run that finds it there and nothing at `instalado` puts it back.
std::string caminhoDaAnterior(const std::string& instalado);

// Finishes what a run killed during its switch left: the earlier tree parked and nothing installed is put
// back; parked beside an installed tree, it is the earlier one and is removed. Then removes the directories
// of earlier runs beside `instalado` (a run killed before or during its switch leaves one); errors in that
// are ignored, the leftovers only take space.
Error retomarTrocaInterrompida(const std::string& instalado);

// Puts the tree `novo` at `instalado` at once (an exchange of the two names; a plain rename when nothing
// is installed yet) and syncs their directory. Returns where the earlier tree is now (empty when there
// was none), to be removed. On an error the earlier tree is still installed.
Result<std::string> trocarArvores(const std::string& novo, const std::string& instalado);

// For the tests of the file systems that have no exchange (builds with tests only; always Nenhuma in a
// published installer): QK_TROCA="sem-exchange" takes that path
// where the exchange would work, "sem-exchange-interrompida" also kills the run between its two renames.
// "entradas-interrompida" kills a switch entry by entry halfway through its entries.
enum class TrocaForcada { Nenhuma, SemExchange, SemExchangeInterrompida, EntradasInterrompida };
TrocaForcada trocaForcada();

// True when the entry `name` of the open directory `dir` is the root of a mount (another file system,
// or a directory bound there from elsewhere).
bool raizDeMontagemEm(int dir, const std::string& name);
// The same for a path: a target that is a mount of its own cannot be renamed, nor built beside.
bool raizDeMontagem(const std::string& path);

// An exclusive lock on the directory where the trees are switched, held until the descriptor is closed:
// two installers at once would take each other's new tree for a leftover. Waits for the other one; with
// `aoEsperar` called once when it has to.
Result<UniqueFd> travarDiretorio(const std::string& dir, void (*aoEsperar)());
