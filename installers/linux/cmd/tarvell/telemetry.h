// The installer's telemetry events: each one posted in the background.
#pragma once
#include <chrono>
#include <future>
#include <string>

// The time given to an event in flight before the process ends.
inline constexpr std::chrono::milliseconds pausaTelemetria{400};

// Returns at once; sends nothing with the option sem-telemetria (the future is then ready). The debug
// lines "telemetria: %v" and "telemetria enviada: %s" report the outcome.
std::shared_future<void> enviarTelemetria(const std::string& evento, const std::string& erro);

// Before a fatal exit: lets the event leave, waiting until it has been sent or `pausaTelemetria` has
// passed, whichever comes first.
void aguardarTelemetria(const std::shared_future<void>& envio);
