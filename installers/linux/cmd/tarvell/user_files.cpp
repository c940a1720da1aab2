#include "user_files.h"

#include "comum/as_user.h"
#include "comum/durable_write.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    auto ids = lookupUserIds(user.name);
    if (!ids.ok())
        return;
    const std::string entry(layout::menuEntryName);
    for (auto dir : {layout::userApplicationsDir, layout::userAutostartDir}) {
        // O_NONBLOCK: a FIFO in the entry's place does not hold the installer.
        auto fd = openNoLinks(joinPath(joinPath(user.home, dir), entry), {.flags = O_RDONLY | O_NONBLOCK});
        struct stat st {};
        // A second name means a hard link that the user may have made to a file elsewhere (a root-owned
        // one that anyone may write): handing it over would give the user that file.
        if (!fd.ok() || ::fstat(fd.value.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)
            continue;
        if (st.st_uid != ids.value.uid || st.st_gid != ids.value.gid)
            (void)::fchown(fd.value.get(), ids.value.uid, ids.value.gid);
    }
}
