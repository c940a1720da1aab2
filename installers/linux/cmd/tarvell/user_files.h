// Files in the real user's home are written by a child process that has taken the user's ids, through
// directories walked without following links (comum/as_user.h): a link planted in the home cannot
// redirect a write of the root installer, and no file or directory there becomes root's.
#pragma once
#include "comum/error.h"
#include "real_user.h"

#include <string>

// Copies `source` (read by the installer) to `directory` + "/" + `name` as the user. Missing directories
// below the home are made with mode 0755; a `directory` outside the home must exist. Without a user name
// or a password entry for it nothing is written, and that is the error.
Error copiarComoUsuario(const RealUser& user, const std::string& source, const std::string& directory,
                        const std::string& name);

// Splits `directory` into the home and the part below it ("" when it is the home itself); a directory
// outside the home is its own base.
struct BaseRelativa {
    std::string base;
    std::string relativa;
};
BaseRelativa baseNoHome(const std::string& home, const std::string& directory);

// Gives the per-user menu entry and the per-user autostart entry to the user and the user's group, as
// the installation has always done (they are written as the user, so normally nothing changes). Root
// reaches each file by descriptor, links refused, and changes the owner of what it opened: a link
// planted in the home never hands a file outside it to the user. The desktop shortcut is not among them.
void entregarAtalhosAoUsuario(const RealUser& user);
