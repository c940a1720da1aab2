#include "user_files.h"

#include "caches.h"
#include "comum/as_user.h"
#include "comum/files.h"
#include "comum/layout.h"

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

void copiarComoUsuario(const RealUser& user, const std::string& source, const std::string& directory,
                       const std::string& name) {
    if (user.name.empty())
        return;
    auto content = readFile(source);
    if (!content.ok())
        return;
    auto ids = lookupUserIds(user.name);
    if (!ids.ok())
        return;
    BaseRelativa where = baseNoHome(user.home, directory);
    (void)runAsUser(ids.value, [&]() -> Result<std::string> {
        auto dir = openDirBelow(where.base, where.relativa, true, 0755);
        if (!dir.ok())
            return {"", dir.error};
        if (Error e = writeFileAt(dir.value.get(), name, content.value, 0644))
            return {"", e};
        return {"", {}};
    });
}

void entregarAtalhosAoUsuario(const RealUser& user) {
    const std::string owner = user.name + ":" + user.name;
    const std::string entry(layout::menuEntryName);
    for (auto dir : {layout::userApplicationsDir, layout::userAutostartDir})
        executarSilencioso({"chown", "-R", owner, joinPath(joinPath(user.home, dir), entry)});
}
