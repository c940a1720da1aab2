#include "autostart.h"

#include "answers.h"
#include "bundle.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "console.h"
#include "user_files.h"

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The answer queue: room for one answer, so the reader never blocks on it, also after the waiter left.
struct FilaResposta {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::string> answer;
};

// One line without its new line; a last line without one counts. Nothing at end of input or when the
// line is too long.
std::optional<std::string> lerLinha(std::istream& in) {
    std::streambuf* buf = in.rdbuf();
    if (!buf)
        return std::nullopt;
    std::string line;
    bool any = false;
    while (true) {
        int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof())
            return any ? std::optional(line) : std::nullopt;
        any = true;
        if (c == '\n')
            return line;
        if (line.size() >= kMaxAnswerLine)
            return std::nullopt;
        line.push_back(static_cast<char>(c));
    }
}

} // namespace

std::optional<std::string> aguardarResposta(std::istream& in, std::chrono::milliseconds timeout) {
    auto fila = std::make_shared<FilaResposta>();
    std::thread([fila, &in] {
        std::optional<std::string> line = lerLinha(in);
        if (!line)
            return;
        std::lock_guard lock(fila->mutex);
        fila->answer = normalizarResposta(*line);
        fila->ready.notify_one();
    }).detach();

    std::unique_lock lock(fila->mutex);
    fila->ready.wait_for(lock, timeout, [&] { return fila->answer.has_value(); });
    return fila->answer;
}

bool configurarAutostart(const RealUser& user) {
    printOut("\nDeseja iniciar o Quilmar junto com o sistema? [S/n] (padrão S em 10s): ");
    std::optional<std::string> answer = aguardarResposta(std::cin, std::chrono::seconds(10));
    if (!answer)
        printOut("\nTempo esgotado. Usando padrão: Sim\n");
    if (answer && respostaNegativa(*answer)) {
        printOut("  Inicialização automática desabilitada.\n");
        return false;
    }
    const std::string menuEntry(layout::systemMenuEntry);
    (void)makeDirs(std::string(layout::systemAutostartDir), 0755);
    // The system-wide entry is what enables it: when that copy fails, autostart is not reported enabled.
    if (Error e = copiador(menuEntry, std::string(layout::systemAutostartEntry))) {
        printErr("  Aviso: inicialização automática não habilitada: " + e.message + "\n");
        return false;
    }
    if (!user.home.empty() && !user.name.empty())
        if (Error e = copiarComoUsuario(user, menuEntry, joinPath(user.home, layout::userAutostartDir),
                                        std::string(layout::menuEntryName)))
            printErr("  Aviso: entrada de inicialização do usuário não criada: " + e.message + "\n");
    printOut("  Inicialização automática habilitada.\n");
    return true;
}
