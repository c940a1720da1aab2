/*
 * Declares the command line, copies the parsed values into RelvaneOptions and holds the telemetry
 * URL for the whole program. The default of "telemetry-url" is the built-in endpoint, and
 * chooseTelemetryURL relies on that to see whether the flag changed anything. Its result takes
 * effect only once it is passed to setTelemetryURL.
 */
#include "relvane_options.h"

#include "quilmar_settings.h"

namespace {

// One string shared by the getter and the setter, created on first use with the built-in URL. Its
// creation is thread-safe, but a later assignment is not synchronised with readers.
std::string& programTelemetryURL() {
    static std::string url(settings::telemetryEndpointURL);
    return url;
}

} // namespace

OptionSet relvaneOptionSet(const std::string& programName) {
    using K = OptionKind;
    OptionSet set;
    set.programName = programName;
    set.defs = {
        {"current-version", K::Text, "", "Versão atualmente instalada"},
        {"new-version", K::Text, "", "Nova versão disponível (obrigatório)"},
        {"changelog-file", K::Text, "", "Arquivo com o changelog da nova versão"},
        {"changelog-url", K::Text, "", "URL remota para baixar o changelog da nova versão"},
        {"download-url", K::Text, "", "URL de download do novo  (modo autônomo)"},
        {"output-dir", K::Text, "", "Diretório onde salvar o  baixado"},
        {"installer-path", K::Text, "", "Caminho do installer"},
        {"config-path", K::Text, "", "Caminho do arquivo de configuração JSON"},
        {"telemetry-url", K::Text, std::string(settings::telemetryEndpointURL),
         "URL do servidor de telemetria (sobrescreve o padrão)"},
        {"installation-mode", K::Flag, "false",
         "Modo instalação: exibe tela de instalação com changelog e consentimento LGPD"},
        {"source-", K::Text, "", "Caminho do  a instalar (obrigatório em --installation-mode)"},
        {"terms-file", K::Text, "", "Arquivo com o Termo de Uso (exibido antes de instalar/atualizar)"},
        {"test-error-screen", K::Flag, "false", "Modo teste: exibe a tela de erro para verificação visual"},
    };
    return set;
}

// Each name here must match a name in the option set, and its kind: text() for K::Text, flag() for
// K::Flag.
RelvaneOptions relvaneOptionsFrom(const ParsedOptions& p) {
    RelvaneOptions o;
    o.currentVersion = p.text("current-version");
    o.newVersion = p.text("new-version");
    o.changelogFile = p.text("changelog-file");
    o.changelogURL = p.text("changelog-url");
    o.downloadURL = p.text("download-url");
    o.outputDir = p.text("output-dir");
    o.installerPath = p.text("installer-path");
    o.configPath = p.text("config-path");
    o.telemetryURLFlag = p.text("telemetry-url");
    o.installationMode = p.flag("installation-mode");
    o.source = p.text("source-");
    o.termsFile = p.text("terms-file");
    o.testErrorScreen = p.flag("test-error-screen");
    return o;
}

TelemetryChoice chooseTelemetryURL(const std::string& flagValue, const char* envValue) {
    const std::string builtIn(settings::telemetryEndpointURL);
    // Giving the built-in URL explicitly looks the same as leaving the flag out, so the
    // environment can still override it.
    if (flagValue == builtIn) {
        // A variable that is set but empty counts as not set.
        if (envValue && *envValue)
            return {envValue, std::string("telemetria: URL sobrescrita via env para ") + envValue};
        return {builtIn, ""};
    }
    // Any other flag value wins, and the environment is not consulted.
    return {flagValue, "telemetria: URL sobrescrita via flag para " + flagValue};
}

const std::string& telemetryURL() {
    return programTelemetryURL();
}
// References already obtained from telemetryURL() see the new value, as they refer to the same
// string.
void setTelemetryURL(std::string url) {
    programTelemetryURL() = std::move(url);
}
