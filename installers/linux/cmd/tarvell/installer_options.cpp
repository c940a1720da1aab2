/*
 * Declares the installer's command-line options, turns a parsed command line into an
 * InstallerOptions and keeps one program-wide copy of it. Until setInstallerOptions is called,
 * readers see the defaults of the struct.
 */
#include "installer_options.h"

namespace {
InstallerOptions& current() {
    // Built on first use, so it is ready even if another file's static initialisation asks for it.
    static InstallerOptions opts;
    return opts;
}
} // namespace

OptionSet installerOptionSet(const std::string& programName) {
    return OptionSet{
        programName,
        {
            {"debug", OptionKind::Flag, "false", "Habilita log detalhado"},
            {"sem-telemetria", OptionKind::Flag, "false", "Desabilita envio de telemetria"},
            {"install", OptionKind::Flag, "false", "Executa instalação sem GUI (chamado pelo relvane)"},
            {"source", OptionKind::Text, "", "Ignorado — compatibilidade com installer"},
            {"icon-source", OptionKind::Text, "", "Caminho absoluto para o ícone a instalar"},
            {"uninstaller-icon-source", OptionKind::Text, "",
             "Caminho absoluto para o ícone do desinstalador"},
            {"uninstaller-source", OptionKind::Text, "", "Caminho absoluto para o binário do desinstalador"},
            {"name", OptionKind::Text, "Quilmar Kovant", "Nome da aplicação para os atalhos"},
        },
    };
}

InstallerOptions installerOptionsFrom(const ParsedOptions& p, std::vector<std::string> args) {
    // The names looked up here must match those in installerOptionSet. `argv0` is not filled in,
    // so it stays empty until the caller sets it.
    InstallerOptions o;
    o.debug = p.flag("debug");
    o.semTelemetria = p.flag("sem-telemetria");
    o.install = p.flag("install");
    o.source = p.text("source");
    o.iconSource = p.text("icon-source");
    o.uninstallerIconSource = p.text("uninstaller-icon-source");
    o.uninstallerSource = p.text("uninstaller-source");
    o.name = p.text("name");
    o.args = std::move(args);
    return o;
}

const InstallerOptions& installerOptions() {
    return current();
}

void setInstallerOptions(InstallerOptions opts) {
    // Assigns into the same object, so references handed out earlier stay valid but show the new
    // values.
    current() = std::move(opts);
}
