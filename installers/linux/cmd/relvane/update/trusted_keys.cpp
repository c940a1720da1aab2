/*
 * Joins the build's minisign keys and an administrator's into one blank-separated string, with a
 * warning for what was left out. trustedUpdateKeys reads the file and hands it to
 * combineUpdateKeys, which works on that value alone and so can be tested without the real file.
 */
#include "update/trusted_keys.h"

#include "comum/files.h"
#include "comum/text.h"
#include "minisign_verify.h"

namespace {

constexpr size_t kKeysFileLimit = 64 << 10;

} // namespace

UpdateKeys combineUpdateKeys(std::string_view builtIn, const AdminFile& adminFile) {
    UpdateKeys out{.keys = std::string(builtIn)};
    const std::string path(adminUpdateKeysFile);
    if (!adminFile.problem.empty())
        out.warnings.push_back(formatText("aviso: %s ignorado: %s", path.c_str(), adminFile.problem.c_str()));
    // A file that is merely absent gives no warning; only a recorded problem does.
    if (!adminFile.found)
        return out;
    if (trimSpace(builtIn).empty()) {
        out.warnings.push_back(formatText(
            "aviso: %s ignorado: esta versão foi compilada sem chave pública de atualização", path.c_str()));
        return out;
    }
    const std::string& text = adminFile.text;
    size_t pos = 0;
    // Skipped lines count too, so a warning gives the number an editor shows. For "a\n" the first
    // turn sets pos to 2, the size, and the loop ends without an empty last line.
    for (size_t lineNumber = 1; pos < text.size(); ++lineNumber) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trimSpace(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.starts_with("untrusted comment:"))
            continue;
        if (auto key = parseMinisignPublicKey(line); !key.ok()) {
            out.warnings.push_back(formatText("aviso: %s, linha %zu ignorada: %s", path.c_str(), lineNumber,
                                              key.error.message.c_str()));
            continue;
        }
        out.keys += " " + line;
    }
    return out;
}

UpdateKeys trustedUpdateKeys(std::string_view builtIn) {
    const std::string path(adminUpdateKeysFile);
    return combineUpdateKeys(builtIn, readAdminFile(dirName(path), baseName(path), 0, kKeysFileLimit));
}
