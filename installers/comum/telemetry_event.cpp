/*
 * Builds the telemetry record and writes it as JSON in two forms. One uses nlohmann::json, whose
 * members come out sorted, and drops inventory texts that are empty; the other uses ordered_json,
 * where the order of the assignments is the order on the wire, and keeps them. Both end in the
 * same dump helper, which turns an exception into an error result.
 */
#include "comum/telemetry_event.h"

#include "comum/clock_text.h"

#include <nlohmann/json.hpp>

namespace {

// Invalid UTF-8 in a text (a file name inside an error) becomes U+FFFD rather than a failure.
template <class Json> Result<std::string> dump(const Json& j) {
    try {
        return {j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
    } catch (const std::exception& ex) {
        return {"", makeError(ex.what())};
    }
}

} // namespace

// The timestamp is taken when the record is built, before any sending starts.
eventoTelemetria novoEventoTelemetria(std::string evento, infoApp app, infoSistema sistema,
                                      infoHardware hardware, std::string erro) {
    return eventoTelemetria{std::move(evento),  rfc3339Now(),        std::move(app),
                            std::move(sistema), std::move(hardware), std::move(erro)};
}

Result<std::string> jsonEventoInstalador(const eventoTelemetria& e) {
    // nlohmann::json keeps object members sorted by key, which is the installer's wire order.
    nlohmann::json sistema = nlohmann::json::object();
    sistema["arch"] = e.Sistema.Arch;
    if (!e.Sistema.Kernel.empty())
        sistema["kernel"] = e.Sistema.Kernel;
    if (!e.Sistema.Nome.empty())
        sistema["nome"] = e.Sistema.Nome;
    if (!e.Sistema.Versao.empty())
        sistema["versao"] = e.Sistema.Versao;

    nlohmann::json hardware = nlohmann::json::object();
    // This tests presence, not value: a stored 0 is still written.
    if (e.Hardware.MemoriaMB)
        hardware["memoria_mb"] = *e.Hardware.MemoriaMB;
    if (!e.Hardware.ModeloCPU.empty())
        hardware["modelo_cpu"] = e.Hardware.ModeloCPU;
    hardware["nucleos_cpu"] = e.Hardware.NucleosCPU;

    // The double braces after "app" make an object with one member; single braces would make an
    // array of two strings.
    nlohmann::json doc = {
        {"app", {{"versao_nova", e.App.VersaoNova}}},
        {"erro", e.Erro},
        {"evento", e.Evento},
        {"hardware", hardware},
        {"sistema", sistema},
        {"timestamp", e.Timestamp},
    };
    return dump(doc);
}

Result<std::string> jsonEventoAssistente(const eventoTelemetria& e) {
    using ordered = nlohmann::ordered_json;
    // Starting from an object makes an app without versions come out as {} and not null.
    ordered app = ordered::object();
    if (!e.App.VersaoAtual.empty())
        app["versao_atual"] = e.App.VersaoAtual;
    if (!e.App.VersaoNova.empty())
        app["versao_nova"] = e.App.VersaoNova;

    ordered doc = ordered::object();
    // Moving any of these assignments changes the document's member order.
    doc["evento"] = e.Evento;
    doc["timestamp"] = e.Timestamp;
    doc["app"] = app;
    doc["sistema"] = ordered::object();
    doc["sistema"]["nome"] = e.Sistema.Nome;
    doc["sistema"]["versao"] = e.Sistema.Versao;
    doc["sistema"]["kernel"] = e.Sistema.Kernel;
    doc["sistema"]["arch"] = e.Sistema.Arch;
    doc["hardware"] = ordered::object();
    doc["hardware"]["modelo_cpu"] = e.Hardware.ModeloCPU;
    doc["hardware"]["nucleos_cpu"] = e.Hardware.NucleosCPU;
    // A missing memory value is sent as 0, the same as an unreadable one.
    doc["hardware"]["memoria_mb"] = e.Hardware.MemoriaMB.value_or(0);
    if (!e.Erro.empty())
        doc["erro"] = e.Erro;
    return dump(doc);
}
