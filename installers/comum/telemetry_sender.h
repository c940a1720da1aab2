// Sending telemetry events: fire and forget. Each event is posted by its own detached thread with a
// 10-second deadline for the whole exchange; the answer's status line is the only thing looked at
// (any status counts as sent) and its body is never read. Nothing is retried or kept.
#pragma once
#include "comum/error.h"
#include "comum/system_inventory.h"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <string_view>

inline constexpr std::chrono::milliseconds telemetryDeadline{10000};
inline constexpr std::string_view userAgentInstalador = "Quilmar-Kovant/2.0";
inline constexpr std::string_view userAgentAssistente = "QuilmarKovant-Relvane/1.0";

// Receives the program's lines about a send (the installer's debug lines, the assistant's log).
using TelemetryLog = std::function<void(const std::string& line)>;

// Where and how an event goes; tests shorten the deadline and point the inventory at fixtures.
struct TelemetryTarget {
    std::string url;
    std::chrono::milliseconds deadline = telemetryDeadline;
    InventoryFiles inventory;
};

// The result of one POST: an error when no answer came, else the answer's status line ("200 OK").
struct TelemetryPost {
    Error error;
    std::string statusLine;
};

// POSTs `json` with "Content-Type: application/json" and the given User-Agent; closes the answer
// unread. An address that cannot make a request gives `requestError` (nothing is sent).
TelemetryPost postTelemetria(const TelemetryTarget& target, std::string_view userAgent,
                             const std::string& json, Error* requestError = nullptr);

// The installer's event (os-release ID, alphabetical keys, "erro" always present), sent in the
// calling thread. `debug` receives "telemetria: %v" on failure, "telemetria enviada: %s" on an answer.
void enviarTelemetriaInstaladorAgora(const TelemetryTarget& target, const std::string& versao,
                                     const std::string& evento, const std::string& erro,
                                     const TelemetryLog& debug);
// The same on a detached thread; returns at once. The future becomes ready when the send has ended
// (for a caller that can afford a short, bounded wait); nobody has to wait for it.
std::shared_future<void> enviarTelemetriaInstalador(TelemetryTarget target, std::string versao,
                                                    std::string evento, std::string erro, TelemetryLog debug);

// The assistant's event (os-release NAME, record order), sent in the calling thread. `log` receives
// "telemetria: erro ao serializar: %v", "telemetria: erro ao criar requisição: %v",
// "telemetria: erro ao enviar (%s): %v" or "telemetria: enviado — evento=%s status=%s".
void sendTelemetryNow(const TelemetryTarget& target, const std::string& evento,
                      const std::string& versaoAtual, const std::string& versaoNova, const std::string& erro,
                      const TelemetryLog& log);
// The same on a detached thread; returns at once, with a future as above. Consent is the caller's
// business.
std::shared_future<void> sendTelemetry(TelemetryTarget target, std::string evento, std::string versaoAtual,
                                       std::string versaoNova, std::string erro, TelemetryLog log);
