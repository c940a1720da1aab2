/*
 * Switches the top-level entries of a new tree into a target directory one rename at a time, with
 * a record on disk that makes the series recoverable. The switch lists the new tree with its
 * inodes, writes the record, moves the entries, syncs both directories and only then removes the
 * record. An entry's inode tells which side it is on, so neither undoing nor resuming needs a
 * progress counter. The resume step must run before a new switch in the same target, because it
 * reads the record and then clears the old trees.
 */
#include "entry_switch.h"

#include "comum/durable_write.h"
#include "comum/fd.h"
#include "comum/files.h"
#include "comum/safe_file.h"
#include "comum/text.h"
#include "console.h"
#include "tree_switch.h"
#include "tree_sync.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// First line of each record. The reader compares it whole, so a changed format with another number
// here is refused instead of misread.
constexpr std::string_view kCabecalho = "kovant-troca 1";
// A record names the bundle's top-level entries: a few hundred bytes.
constexpr size_t kMaiorRegistro = 64 * 1024;

Error falha(const std::string& op, const std::string& path) {
    return makeError(op + " " + path + ": " + errnoText(errno));
}

// The target and the new tree inside it, open, with the paths that messages show.
struct Lados {
    // The renames go through these descriptors, the messages and the directory syncs through the
    // paths below.
    UniqueFd alvo;
    UniqueFd novo;
    std::string alvoPath;
    std::string novoPath;
};

Result<Lados> abrirLados(const std::string& alvo, const std::string& novoNome) {
    Lados l;
    l.alvoPath = alvo;
    l.novoPath = joinPath(alvo, novoNome);
    l.alvo.reset(::open(alvo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!l.alvo)
        return {{}, falha("open", alvo)};
    // Opened relative to the target and without following a link, so the new tree is a real
    // directory inside it.
    l.novo.reset(::openat(l.alvo.get(), novoNome.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!l.novo)
        return {{}, falha("open", l.novoPath)};
    return {std::move(l), {}};
}

// The new entry is in the target now.
bool noAlvo(const Lados& l, const EntradaDaTroca& e) {
    // A rename keeps the inode, and the old and new entries exist side by side, so their numbers
    // differ. If the new "lib" is 12 and the old one 40, the target's "lib" reads 40 before the
    // exchange and 12 after it. A name absent from the target counts as not moved.
    struct stat st {};
    return ::fstatat(l.alvo.get(), e.nome.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == e.inode;
}

// Moves the entry across: into the target while switching, back into the new tree while undoing.
Error passar(const Lados& l, const EntradaDaTroca& e, bool paraOAlvo) {
    // An exchange is its own reverse, so the same flag serves both directions. For a plain move,
    // RENAME_NOREPLACE makes the call fail rather than overwrite an entry that appeared under that
    // name in the meantime.
    const unsigned flags = e.substituiOutra ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    const int from = paraOAlvo ? l.novo.get() : l.alvo.get();
    const int to = paraOAlvo ? l.alvo.get() : l.novo.get();
    if (::renameat2(from, e.nome.c_str(), to, e.nome.c_str(), flags) != 0) {
        const std::string& fromPath = paraOAlvo ? l.novoPath : l.alvoPath;
        const std::string& toPath = paraOAlvo ? l.alvoPath : l.novoPath;
        return falha("rename", joinPath(fromPath, e.nome) + " " + joinPath(toPath, e.nome));
    }
    return {};
}

// Both directories' entries on disk.
Error sincronizarLados(const Lados& l) {
    // Each rename changes both directories, so syncing one alone could leave an entry on disk in
    // both places or in neither.
    if (Error e = sincronizarDiretorio(l.novoPath))
        return e;
    return sincronizarDiretorio(l.alvoPath);
}

// Every new entry that is in the target goes back, and each earlier one returns to its place.
Error desfazer(const Lados& l, const RegistroDaTroca& r) {
    // Entries not in the target are skipped, so this works from any point of the switch and can be
    // repeated after a failure. The first failing rename stops it, with the remaining entries left
    // where they are.
    for (const auto& e : r.entradas)
        if (noAlvo(l, e))
            if (Error err = passar(l, e, false))
                return err;
    return sincronizarLados(l);
}

// The record is on disk, content and name, before the first exchange (the durable writer syncs both): a
// record that cannot be read back means that no entry was moved.
Error gravarRegistro(const Lados& l, const std::string& nome, const RegistroDaTroca& r) {
    WriteOptions options;
    options.mode = 0600;
    return replaceFileAt(l.alvo.get(), nome, textoDoRegistro(r), options).error;
}

Error apagarRegistro(int alvo, const std::string& alvoPath, const std::string& nome) {
    // A record that is already gone counts as removed; the directory is synced all the same.
    if (::unlinkat(alvo, nome.c_str(), 0) != 0 && errno != ENOENT)
        return falha("remove", joinPath(alvoPath, nome));
    return sincronizarDiretorio(alvoPath);
}

Result<RegistroDaTroca> registroDe(const Lados& l, const std::string& novoNome) {
    auto names = listDirectoryAt(l.novo.get(), l.novoPath);
    if (!names.ok())
        return {{}, names.error};
    RegistroDaTroca r{novoNome, {}};
    for (const auto& n : names.value) {
        // The record holds one entry per line, so a name with a line break could not be read back.
        if (n.find('\n') != std::string::npos)
            return {{}, makeError("nome inválido na nova instalação: " + joinPath(l.novoPath, n))};
        struct stat novo {
        }, atual{};
        if (::fstatat(l.novo.get(), n.c_str(), &novo, AT_SYMLINK_NOFOLLOW) != 0)
            return {{}, falha("lstat", joinPath(l.novoPath, n))};
        // Links are looked at themselves, not through their targets, because the rename moves the
        // link. Only ENOENT means that the name is free: another error taken for absence would
        // choose a move where an exchange is needed.
        bool existe = ::fstatat(l.alvo.get(), n.c_str(), &atual, AT_SYMLINK_NOFOLLOW) == 0;
        if (!existe && errno != ENOENT)
            return {{}, falha("lstat", joinPath(l.alvoPath, n))};
        r.entradas.push_back({n, novo.st_ino, existe});
    }
    return {std::move(r), {}};
}

} // namespace

std::string caminhoDoRegistro(const std::string& alvo) {
    return joinPath(alvo, "." + baseName(alvo) + ".registro-da-troca");
}

// The entry "lib" with inode 12 that replaces another gives the line "12 1 lib". The name comes
// last because it may hold spaces.
std::string textoDoRegistro(const RegistroDaTroca& registro) {
    std::string out = std::string(kCabecalho) + "\n" + registro.novo + "\n";
    for (const auto& e : registro.entradas)
        out += formatText("%llu %d ", static_cast<unsigned long long>(e.inode), e.substituiOutra ? 1 : 0) +
               e.nome + "\n";
    return out;
}

Result<RegistroDaTroca> lerTextoDoRegistro(const std::string& text) {
    const Error bad = makeError("registro da troca incompleto");
    // The closing line end shows that the last line was written whole; without it a cut name could
    // pass for a shorter one.
    if (text.empty() || text.back() != '\n')
        return {{}, bad};
    std::vector<std::string> lines = splitString(text.substr(0, text.size() - 1), "\n");
    if (lines.size() < 2 || lines[0] != kCabecalho || lines[1].empty() ||
        lines[1].find('/') != std::string::npos)
        return {{}, bad};
    RegistroDaTroca r{lines[1], {}};
    for (size_t i = 2; i < lines.size(); ++i) {
        // "<inode> <0|1> <name>": the name is the rest of the line, spaces included.
        const std::string& line = lines[i];
        // In "12 1 lib" the first space is at a = 2 and the second at b = 4. The mark is thus the
        // single character at 3, and b must be exactly a + 2.
        const size_t a = line.find(' ');
        const size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
        if (b == std::string::npos || b != a + 2 || (line[a + 1] != '0' && line[a + 1] != '1'))
            return {{}, bad};
        unsigned long long inode = 0;
        auto [end, ec] = std::from_chars(line.data(), line.data() + a, inode);
        // The number must fill the whole field: "12x" stops short of the space and is refused, and
        // so is a value too large for the type.
        if (ec != std::errc() || end != line.data() + a || a == 0)
            return {{}, bad};
        const bool replaces = line[a + 1] == '1';
        std::string name = line.substr(b + 1);
        // The names go straight into renames, so one that could lead out of the two directories is
        // refused.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            return {{}, bad};
        r.entradas.push_back({name, static_cast<ino_t>(inode), replaces});
    }
    return {std::move(r), {}};
}

Error trocarEntradas(const std::string& alvo, const std::string& novo) {
    const std::string novoNome = baseName(novo);
    const std::string registroNome = baseName(caminhoDoRegistro(alvo));
    auto lados = abrirLados(alvo, novoNome);
    if (!lados.ok())
        return lados.error;
    const Lados& l = lados.value;
    auto registro = registroDe(l, novoNome);
    if (!registro.ok())
        return registro.error;
    const RegistroDaTroca& r = registro.value;
    if (Error e = gravarRegistro(l, registroNome, r))
        return e;

    Error err;
    for (size_t i = 0; i < r.entradas.size() && !err; ++i) {
        // Forced interruption for the tests: with four entries the process dies at i = 2, after
        // two moves. SIGKILL cannot be caught, so no cleanup runs.
        if (trocaForcada() == TrocaForcada::EntradasInterrompida && i == r.entradas.size() / 2)
            ::raise(SIGKILL);
        err = passar(l, r.entradas[i], true);
    }
    if (!err)
        err = sincronizarLados(l);
    if (err) {
        // Returning here keeps the record, which the next run needs to finish the undoing.
        if (Error undo = desfazer(l, r))
            return makeError(err.message + "; " + undo.message + " (desfeito na próxima execução)");
    }
    // Reached after a full switch or a full undo, both synced. A record that stays behind does no
    // harm to the result: the next run finds all entries on one side and removes it.
    if (Error e = apagarRegistro(l.alvo.get(), alvo, registroNome))
        debugLine("registro da troca não removido: " + e.message);
    return err;
}

Error retomarTrocaDeEntradas(const std::string& alvo) {
    const std::string registroPath = caminhoDoRegistro(alvo);
    const std::string registroNome = baseName(registroPath);
    if (pathExistsNoFollow(registroPath)) {
        auto text = readRegularFile(registroPath, kMaiorRegistro);
        if (!text.ok())
            return text.error;
        auto registro = lerTextoDoRegistro(text.value);
        // Unreadable, it was cut before it reached the disk, and so before any entry moved. Without its
        // other side (removed by hand) there is nothing to put back: this run installs every entry anew.
        if (registro.ok() && !pathExistsNoFollow(joinPath(alvo, registro.value.novo)))
            debugLine("troca interrompida em " + alvo + " sem " + registro.value.novo + ": nada a desfazer");
        else if (registro.ok()) {
            const RegistroDaTroca& r = registro.value;
            auto lados = abrirLados(alvo, r.novo);
            if (!lados.ok())
                return wrapError("troca interrompida em " + alvo, lados.error);
            // One entry missing from the target is enough to undo the whole switch. When all are
            // there, only the sync may have been lost, so finishing means syncing again.
            bool completa = true;
            for (const auto& e : r.entradas)
                completa = completa && noAlvo(lados.value, e);
            debugLine(std::string(completa ? "concluindo" : "desfazendo") + " a troca interrompida em " +
                      alvo);
            if (Error e = completa ? sincronizarLados(lados.value) : desfazer(lados.value, r))
                return wrapError("troca interrompida em " + alvo, e);
        }
        UniqueFd dir(::open(alvo.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir)
            return falha("open", alvo);
        if (Error e = apagarRegistro(dir.get(), alvo, registroNome))
            return e;
    }
    // Must stay last: until the undo has succeeded, the new tree holds the only copy of the
    // replaced entries. The error returns above leave it in place for another attempt.
    removerSobrasDeTroca(alvo, alvo);
    return {};
}
