/*
 * Collects the inventory, builds an event, turns it into JSON and posts it, reporting the outcome
 * as at most one line to a callback. The two synchronous functions do the whole job in the calling
 * thread; the background ones move their arguments into a detached thread that calls them. An
 * address that cannot form a request is reported apart from a failed transfer, because the
 * installer stays silent about the first and the assistant words the two differently.
 */
#include "comum/telemetry_sender.h"

#include "comum/http.h"
#include "comum/telemetry_event.h"

#include <system_error>
#include <thread>

namespace {

// A scheme starts with a letter and may go on with letters, digits, "+", "-" and ".". Plain ASCII
// ranges keep the result independent of the locale.
bool isSchemeChar(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// An address that cannot become a request at all: without a scheme, or with blanks or control
// characters in it. Everything else is the transfer's business.
Error checkRequestAddress(const std::string& url) {
    const std::string label = "parse \"" + url + "\": ";
    // The unsigned type matters: where char is signed, the bytes of a "ç" would be negative and
    // count as control characters.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7f || c == ' ')
            return makeError(label + "caractere inválido no endereço");
    }
    // "://x" has its colon at 0 and "host/x" has none; both lack a scheme.
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return makeError(label + "esquema do protocolo ausente");
    for (size_t i = 0; i < colon; ++i) {
        if (!isSchemeChar(url[i], i == 0))
            return makeError(label + "esquema do protocolo ausente");
    }
    return {};
}

// Calling an empty std::function throws, so a caller without a logger is simply skipped.
void emit(const TelemetryLog& log, const std::string& line) {
    if (log)
        log(line);
}

// Runs `task` on its own thread, left to finish (or be cut short by the program's end) on its own.
std::shared_future<void> detach(std::function<void()> task) {
    // The promise is shared because the thread may outlive this function, and because the handler
    // below still needs it when no thread could be started. Only one of the two paths runs, so the
    // value is set once; a second set_value would throw.
    auto done = std::make_shared<std::promise<void>>();
    std::shared_future<void> ended = done->get_future().share();
    try {
        std::thread([task = std::move(task), done] {
            // An exception that left the thread's function would end the whole program through
            // std::terminate.
            try {
                task();
            } catch (...) {
                // A failed send ends only itself.
            }
            // Set after the task, so a ready future means the send's log line, if there is one,
            // has been delivered.
            done->set_value();
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no event: telemetry never changes what the program does.
        done->set_value();
    }
    return ended;
}

} // namespace

TelemetryPost postTelemetria(const TelemetryTarget& target, std::string_view userAgent,
                             const std::string& json, Error* requestError) {
    TelemetryPost result;
    if (Error e = checkRequestAddress(target.url)) {
        // The same error goes to both places. A caller that passes no `requestError` still sees
        // the failure in the result, and one that does must look at `requestError` first.
        if (requestError != nullptr)
            *requestError = e;
        result.error = e;
        return result;
    }
    HttpRequest req;
    req.method = "POST";
    req.url = target.url;
    req.headers = {"Content-Type: application/json", "User-Agent: " + std::string(userAgent)};
    req.body = json;
    req.timeout = target.deadline;
    // With the body left alone, an answer whose body stalls does not hold up the send.
    req.readBody = false;
    HttpResponse resp = httpRequest(req);
    // The status is not judged here: a 500 that arrived comes back as a status line, not as an
    // error.
    result.error = resp.error;
    result.statusLine = resp.statusLine;
    return result;
}

void enviarTelemetriaInstaladorAgora(const TelemetryTarget& target, const std::string& versao,
                                     const std::string& evento, const std::string& erro,
                                     const TelemetryLog& debug) {
    // The current version stays empty; the installer's JSON form does not write it.
    eventoTelemetria e = novoEventoTelemetria(evento, infoApp{"", versao},
                                              coletarInfoSistema(osReleaseKeyInstalador, target.inventory),
                                              coletarInfoHardware(target.inventory), erro);
    Result<std::string> json = jsonEventoInstalador(e);
    // A record that cannot be serialised is dropped without a debug line, unlike in
    // sendTelemetryNow.
    if (!json.ok())
        return;
    Error requestError;
    TelemetryPost sent = postTelemetria(target, userAgentInstalador, json.value, &requestError);
    // This must come before the check of sent.error, which is set in this case too and would
    // produce a line.
    if (requestError)
        return;
    if (sent.error)
        emit(debug, "telemetria: " + sent.error.message);
    else
        emit(debug, "telemetria enviada: " + evento);
}

std::shared_future<void> enviarTelemetriaInstalador(TelemetryTarget target, std::string versao,
                                                    std::string evento, std::string erro,
                                                    TelemetryLog debug) {
    // Everything is captured by value because the thread goes on after this function returns.
    // Whatever the callback itself refers to must live until the send has ended.
    return detach([target = std::move(target), versao = std::move(versao), evento = std::move(evento),
                   erro = std::move(erro), debug = std::move(debug)] {
        enviarTelemetriaInstaladorAgora(target, versao, evento, erro, debug);
    });
}

// Follows the same steps as the installer's send, but every outcome writes one line.
void sendTelemetryNow(const TelemetryTarget& target, const std::string& evento,
                      const std::string& versaoAtual, const std::string& versaoNova, const std::string& erro,
                      const TelemetryLog& log) {
    eventoTelemetria e = novoEventoTelemetria(evento, infoApp{versaoAtual, versaoNova},
                                              coletarInfoSistema(osReleaseKeyAssistente, target.inventory),
                                              coletarInfoHardware(target.inventory), erro);
    Result<std::string> json = jsonEventoAssistente(e);
    if (!json.ok()) {
        emit(log, "telemetria: erro ao serializar: " + json.error.message);
        return;
    }
    Error requestError;
    TelemetryPost sent = postTelemetria(target, userAgentAssistente, json.value, &requestError);
    // Tested first because sent.error holds the same error and would be reported as a failed
    // transfer.
    if (requestError)
        emit(log, "telemetria: erro ao criar requisição: " + requestError.message);
    else if (sent.error)
        emit(log, "telemetria: erro ao enviar (" + evento + "): " + sent.error.message);
    else
        emit(log, "telemetria: enviado — evento=" + evento + " status=" + sent.statusLine);
}

std::shared_future<void> sendTelemetry(TelemetryTarget target, std::string evento, std::string versaoAtual,
                                       std::string versaoNova, std::string erro, TelemetryLog log) {
    // The lambda owns its copies, so the caller's strings may go away at once.
    return detach(
        [target = std::move(target), evento = std::move(evento), versaoAtual = std::move(versaoAtual),
         versaoNova = std::move(versaoNova), erro = std::move(erro),
         log = std::move(log)] { sendTelemetryNow(target, evento, versaoAtual, versaoNova, erro, log); });
}
