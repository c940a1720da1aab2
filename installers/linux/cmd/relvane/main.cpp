// relvane: the update and installation assistant of Quilmar Kovant.
#include "app_exit.h"
#include "comum/exit_codes.h"
#include "comum/files.h"
#include "comum/version_text.h"
#include "gtk_prefs.h"
#include "modes.h"
#include "release_notes.h"
#include "relvane_options.h"
#include "terms_text.h"
#include "theme.h"
#include "update_log.h"
#include "window_icon.h"

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>

namespace {

enum class Mode { TestErrorScreen, Installation, Update };

struct StartData {
    Mode mode;
    std::string releaseNotes;
    std::string termsText;
};

void onStartup(GtkApplication* app, gpointer data) {
    auto* start = static_cast<StartData*>(data);
    applyLegibleTheme(app);
    if (start->mode != Mode::TestErrorScreen) {
        const char* appdir = std::getenv("APPDIR");
        setWindowIconFrom(appdir ? appdir : "");
    }
}

void onActivate(GtkApplication* app, gpointer data) {
    auto* start = static_cast<StartData*>(data);
    if (gtk_application_get_windows(app))
        return;
    switch (start->mode) {
    case Mode::TestErrorScreen:
        openTestErrorWindow(app);
        break;
    case Mode::Installation:
        openInstallationWindow(app, start->releaseNotes, start->termsText);
        break;
    case Mode::Update:
        openUpdateWindow(app, start->releaseNotes, start->termsText);
        break;
    }
}

int runApplication(StartData start) {
    ensurePreferencesFile(applicationId);
    // Without a display the toolkit would end the program with 1, which the installer reads as the user's
    // cancellation.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        logUpdate("não foi possível abrir o display (DISPLAY=%s, WAYLAND_DISPLAY=%s)", display ? display : "",
                  wayland ? wayland : "");
        std::fputs("relvane: não foi possível abrir o display\n", stderr);
        return exit_code::noDisplay;
    }
    GtkApplication* app = gtk_application_new(applicationId, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "startup", G_CALLBACK(onStartup), &start);
    g_signal_connect(app, "activate", G_CALLBACK(onActivate), &start);
    g_application_run(G_APPLICATION(app), 0, nullptr);
    // The window is gone: end now, without the C++ and library clean-up that background tasks still
    // in flight (a telemetry post, the launcher start) could race.
    exitProgram(0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string argv0 = argc > 0 ? argv[0] : "relvane";
    ParsedOptions parsed = parseOptionsOrExit(relvaneOptionSet(baseName(argv0)), argc, argv);
    RelvaneOptions options = relvaneOptionsFrom(parsed);
    // A current version that is not plain counts as none (it is only shown and reported).
    const bool currentIgnored = !options.currentVersion.empty() && !isPlainVersion(options.currentVersion);
    if (currentIgnored)
        options.currentVersion.clear();
    setRelvaneOptions(options);
    const RelvaneOptions& o = relvaneOptions();
    if (currentIgnored)
        logUpdate("--current-version ignorado: não é uma versão simples");

    TelemetryChoice telemetry = chooseTelemetryURL(o.telemetryURLFlag, std::getenv("KOVANT_TELEMETRIA_URL"));
    setTelemetryURL(telemetry.url);
    if (!telemetry.logLine.empty())
        logUpdate("%s", telemetry.logLine.c_str());

    if (o.testErrorScreen)
        return runApplication({Mode::TestErrorScreen, "", ""});

    if (o.newVersion.empty()) {
        std::fputs("relvane: --new-version é obrigatório\n", stderr);
        return 1;
    }
    // The version ends up in window texts, file names and addresses: only a plain one is taken.
    if (!isPlainVersion(o.newVersion)) {
        std::fputs("relvane: --new-version inválido: use uma versão simples como 4.6.0 (letras, dígitos, "
                   "\".\", \"-\", \"_\" e \"+\", até 64 caracteres)\n",
                   stderr);
        return 1;
    }
    std::string notes = loadReleaseNotes(o.changelogFile, o.changelogURL, o.newVersion);
    std::string terms = loadTermsText(o.termsFile);
    logUpdate("iniciado — versão atual: %s, nova: %s, autônomo: %s, instalação: %s", o.currentVersion.c_str(),
              o.newVersion.c_str(), boolText(o.autonomous()), boolText(o.installationMode));

    if (o.installationMode && o.source.empty()) {
        ensurePreferencesFile(applicationId);
        std::fputs("relvane: --source- é obrigatório em --installation-mode\n", stderr);
        return 1;
    }
    return runApplication({o.installationMode ? Mode::Installation : Mode::Update, notes, terms});
}
