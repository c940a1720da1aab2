// The installed tree of the product, replaced as a whole: the bundle is unpacked into a new tree beside
// the installed one, which is made ready and then switched in at once.
#pragma once
#include "bundle_reader.h"
#include "comum/error.h"
#include "tree_check.h"

#include <functional>
#include <future>
#include <span>
#include <string>

// What the new tree must pass before it is switched in (verificarArvoreNova; the tests give their own).
using VerificacaoArvore = std::function<Error(const std::string& dir)>;

// The tree that a new one replaced, switched out under a name that the next run also clears: removed on a
// thread of its own while the installation goes on (tens of megabytes take a while to free), and waited for
// by `aguardar` or when this goes away.
class RemocaoDaAnterior {
  public:
    RemocaoDaAnterior() = default;
    explicit RemocaoDaAnterior(std::string path);
    RemocaoDaAnterior(RemocaoDaAnterior&&) = default;
    RemocaoDaAnterior& operator=(RemocaoDaAnterior&&) = default;
    ~RemocaoDaAnterior();

    // What could not be removed (nothing to wait for: no error).
    Error aguardar();

  private:
    std::string path_;
    std::future<Error> feita_;
};

// Installs the program's own bundle at `target`: the new tree is unpacked, made ready, checked, synced
// to disk, and only then switched in. On an error the earlier installation is as it was and the new tree
// is gone; the error's text is the reason (the extraction's, the check's, the disk's). The earlier tree's
// removal is still going on when it returns.
Result<RemocaoDaAnterior> instalarArvore(const std::string& target);
// The same from any bundle bytes (the tests use it).
Result<RemocaoDaAnterior> instalarArvoreDe(std::span<const unsigned char> bytes, const std::string& target,
                                           InputPages pages = InputPages::Keep,
                                           const VerificacaoArvore& verificar = verificarArvoreNova);
