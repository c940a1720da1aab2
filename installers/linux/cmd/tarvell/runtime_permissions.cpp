#include "runtime_permissions.h"

#include "comum/files.h"

#include <fts.h>
#include <sys/stat.h>

namespace {

mode_t modoNaJre(const std::string& parent, const std::string& name, mode_t current) {
    if (parent == "bin" || name.ends_with(".so"))
        return 0755;
    // The runtime starts its child processes through lib/jspawnhelper: a program that the bundle made
    // executable stays so.
    return 0644 | (current & 0111);
}

} // namespace

void ajustarPermissoesJre(const std::string& jreDir) {
    char* roots[] = {const_cast<char*>(jreDir.c_str()), nullptr};
    FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!fts)
        return;
    while (FTSENT* e = ::fts_read(fts)) {
        switch (e->fts_info) {
        case FTS_DP: // directories are handled on the way in
        case FTS_DNR:
        case FTS_ERR:
        case FTS_NS:
            continue;
        case FTS_D:
            ::chmod(e->fts_path, 0755);
            continue;
        default:
            break;
        }
        std::string name = e->fts_name;
        std::string parent = baseName(dirName(e->fts_path));
        // A link's own mode says nothing: the rule reads the mode of what it names, which it changes.
        struct stat st {};
        if (::stat(e->fts_path, &st) != 0)
            continue;
        ::chmod(e->fts_path, modoNaJre(parent, name, st.st_mode));
    }
    ::fts_close(fts);
}
