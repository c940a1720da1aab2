// The minisign public keys that an update may be signed with.
#pragma once
#include "comum/admin_file.h"

#include <string>
#include <string_view>
#include <vector>

// Keys an administrator adds to those of the build, one per line (as in a minisign ".pub" file; its
// "untrusted comment:" lines and blank lines are skipped). Only root can change it: it is read only when
// it and its directory belong to root and no one else may write them.
inline constexpr std::string_view adminUpdateKeysFile = "/etc/kovant/chaves-de-atualizacao.pub";

struct UpdateKeys {
    std::string keys;                  // blank-separated, for verifyInstallerSignature
    std::vector<std::string> warnings; // what of the administrator's file was not taken, for the log
};

// `builtIn` (the build's keys, or a test's) followed by the administrator's that are well formed. A line
// that is not a key is left out with a warning, so that it cannot cost the other keys. A build without
// keys takes none from the administrator either: it refuses every update.
UpdateKeys combineUpdateKeys(std::string_view builtIn, const AdminFile& adminFile);
// The same with adminUpdateKeysFile as it is now.
UpdateKeys trustedUpdateKeys(std::string_view builtIn);
