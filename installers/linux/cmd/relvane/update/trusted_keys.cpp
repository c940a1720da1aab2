#include "update/trusted_keys.h"

#include "comum/admin_file.h"
#include "comum/files.h"

namespace {

constexpr size_t kKeysFileLimit = 64 << 10;

std::string adminKeys() {
    const std::string path(adminUpdateKeysFile);
    const AdminFile file = readAdminFile(dirName(path), baseName(path), 0, kKeysFileLimit);
    if (!file.found)
        return "";
    const std::string& text = file.text;
    std::string keys;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.starts_with("untrusted comment:"))
            keys += " " + line;
    }
    return keys;
}

} // namespace

std::string trustedUpdateKeys(std::string_view builtIn) {
    return std::string(builtIn) + adminKeys();
}
