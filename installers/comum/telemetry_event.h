// The telemetry event and its two wire forms: the installer's (keys in alphabetical order, "erro"
// always present, inventory keys only when found) and the assistant's (the record's own order).
#pragma once
#include "comum/error.h"
#include "comum/system_inventory.h"

#include <string>

struct infoApp {
    std::string VersaoAtual; // left out when empty
    std::string VersaoNova;  // left out when empty
};

struct eventoTelemetria {
    std::string Evento;
    std::string Timestamp; // RFC 3339, local time, whole seconds
    infoApp App;
    infoSistema Sistema;
    infoHardware Hardware;
    std::string Erro; // left out by the assistant when empty
};

// An event stamped now.
eventoTelemetria novoEventoTelemetria(std::string evento, infoApp app, infoSistema sistema,
                                      infoHardware hardware, std::string erro);

// The installer's document: {"app":{"versao_nova":…},"erro":…,"evento":…,"hardware":{…},"sistema":{…},
// "timestamp":…}. "app" carries only the new version.
Result<std::string> jsonEventoInstalador(const eventoTelemetria& e);
// The assistant's document, members in the record's order.
Result<std::string> jsonEventoAssistente(const eventoTelemetria& e);
