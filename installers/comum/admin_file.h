// A file that an administrator deploys (the policy, extra update keys): taken only when nobody but its
// owner could have changed it, so that a user cannot steer the programs, root's included, through it.
#pragma once
#include <cstddef>
#include <string>
#include <sys/types.h>

struct AdminFile {
    bool found = false;  // the file is there and was taken
    std::string text;    // its content when found
    std::string problem; // why it was not taken ("" when missing: no file is no problem)
};

// Reads `name` in `dir`. Both must belong to `owner` and be writable by nobody else, neither may be a
// link, and the file must be a regular one of at most `limit` bytes.
AdminFile readAdminFile(const std::string& dir, const std::string& name, uid_t owner, std::size_t limit);
