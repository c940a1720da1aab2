// The minisign public keys that an update may be signed with.
#pragma once
#include <string>
#include <string_view>

// Keys an administrator adds to those of the build, one per line (as in a minisign ".pub" file; its
// "untrusted comment:" lines are skipped). Only root can change it: it is read only when it and its
// directory belong to root and no one else may write them.
inline constexpr std::string_view adminUpdateKeysFile = "/etc/kovant/chaves-de-atualizacao.pub";

// `builtIn` (the build's keys, or a test's) followed by the administrator's, blank-separated.
std::string trustedUpdateKeys(std::string_view builtIn);
