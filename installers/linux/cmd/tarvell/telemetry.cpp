/*
 * Gives every event a future to wait on: already set when telemetry is turned off, otherwise the
 * one the shared sender returns. aguardarTelemetria then waits on it for a bounded time.
 */
#include "telemetry.h"

#include "comum/admin_policy.h"
#include "comum/telemetry_sender.h"
#include "console.h"
#include "installer_options.h"
#include "quilmar_settings.h"

std::shared_future<void> enviarTelemetria(const std::string& evento, const std::string& erro) {
    // The administrator's "telemetria": false counts as --sem-telemetria on every run.
    if (installerOptions().semTelemetria || adminPolicyInForce().policy.TelemetryOff) {
        std::promise<void> nothing;
        nothing.set_value();
        return nothing.get_future().share();
    }
    TelemetryTarget target;
    target.url = std::string(settings::telemetryEndpointURL);
    return enviarTelemetriaInstalador(std::move(target), compiledVersion(), evento, erro, debugLine);
}

void aguardarTelemetria(const std::shared_future<void>& envio) {
    // A default-constructed shared_future has no state, and waiting on it is undefined behaviour.
    if (envio.valid())
        envio.wait_for(pausaTelemetria);
}
