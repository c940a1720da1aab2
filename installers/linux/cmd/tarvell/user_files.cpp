#include "user_files.h"

#include "caches.h"
#include "comum/as_user.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/walk.h"

BaseRelativa baseNoHome(const std::string& home, const std::string& directory) {
    std::string h = cleanPath(home);
    std::string d = cleanPath(directory);
    if (!home.empty() && d == h)
        return {h, ""};
    std::string prefix = h == "/" ? "/" : h + "/";
    if (!home.empty() && d.starts_with(prefix))
        return {h, d.substr(prefix.size())};
    return {d, ""};
}

Error copiarComoUsuario(const RealUser& user, const std::string& source, const std::string& directory,
                        const std::string& name) {
    if (user.name.empty())
        return makeError("usuário desconhecido");
    auto content = readFile(source);
    if (!content.ok())
        return content.error;
    auto ids = lookupUserIds(user.name);
    if (!ids.ok())
        return ids.error;
    BaseRelativa where = baseNoHome(user.home, directory);
    return runAsUser(
               ids.value,
               [&]() -> Result<std::string> {
                   auto dir = openBelow(where.base, where.relativa, {.createDirs = true, .dirMode = 0755});
                   if (!dir.ok())
                       return {"", dir.error};
                   return {"",
                           replaceFileAt(dir.value.get(), name, content.value, {.refuseLinks = true}).error};
               })
        .error;
}

void entregarAtalhosAoUsuario(const RealUser& user) {
    const std::string owner = user.name + ":" + user.name;
    const std::string entry(layout::menuEntryName);
    for (auto dir : {layout::userApplicationsDir, layout::userAutostartDir})
        executarSilencioso({"chown", "-R", owner, joinPath(joinPath(user.home, dir), entry)});
}
