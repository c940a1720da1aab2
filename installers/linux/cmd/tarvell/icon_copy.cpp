#include "icon_copy.h"

#include "comum/durable_write.h"
#include "comum/safe_file.h"
#include "console.h"

Result<std::string> lerIcone(const std::string& source) {
    // Root takes the path from the command line, and the directories on it are the user's (relvane's
    // copies in /tmp): a link anywhere on it is refused, not only in its last component.
    auto bytes = readRegularFile(source, iconSizeLimit, LinksRefused::InEveryComponent);
    if (!bytes.ok())
        return bytes;
    if (!bytes.value.starts_with(pngSignature))
        return {"", makeError(source + ": não é uma imagem PNG")};
    return bytes;
}

bool copiarIcone(const std::string& source, const std::string& destination) {
    auto bytes = lerIcone(source);
    Error e = bytes.ok() ? replaceFile(destination, bytes.value).error : bytes.error;
    if (e)
        printErr("  Aviso: ícone não copiado: " + e.message + "\n");
    return !e;
}
