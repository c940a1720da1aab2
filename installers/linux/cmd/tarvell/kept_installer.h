// The installer file an installation came from, kept in `layout::keptInstallerDir` so that a later
// update can be downloaded as a delta against it. One file is kept: the installed version's.
#pragma once
#include "comum/error.h"
#include "comum/fd.h"

#include <future>
#include <string>

// Copies `source` as `name` into `dir` (made 0755 when missing), root's and 0644. The copy is written and
// synced on a thread of its own under a temporary name, while the installation goes on; `guardar` gives
// it its name (renamed, directory synced) once the installation succeeded, so that a power loss leaves
// either the earlier kept file or the new one, and removes the other installer files in `dir`. Destroyed
// without `guardar`, the copy goes.
class InstaladorGuardado {
  public:
    InstaladorGuardado(std::string source, std::string dir, std::string name);
    ~InstaladorGuardado();
    InstaladorGuardado(const InstaladorGuardado&) = delete;
    InstaladorGuardado& operator=(const InstaladorGuardado&) = delete;

    Error guardar();

  private:
    void descartar();

    std::string dir_;
    std::string name_;
    std::string temp_;
    UniqueFd dirFd_;
    Error inicio_; // why the copy could not even start
    std::future<Error> copia_;
};

// The whole of it at once: copy, name, clean-up.
Error guardarInstalador(const std::string& source, const std::string& dir, const std::string& name);
