/*
 * Turns the parsed options into a start plan and runs the toolkit application with it.
 * prepareStart does the work that needs no window and ends with a plan or with an exit code.
 * runApplication then takes the plan, and its startup and activate handlers choose the theme, the
 * icon and the first window from it. Those handlers hold a pointer to runApplication's own
 * parameter, which stays valid because g_application_run returns only when the application has
 * ended.
 */
#include "startup.h"

#include "app_exit.h"
#include "comum/admin_policy.h"
#include "comum/desktop_proxy.h"
#include "gtk_prefs.h"
#include "modes.h"
#include "release_notes.h"
#include "terms_text.h"
#include "theme.h"
#include "update_log.h"
#include "window_icon.h"

#include <cstdio>
#include <cstdlib>
#include <gtk/gtk.h>

namespace {

void onStartup(GtkApplication* app, gpointer data) {
    auto* plan = static_cast<StartPlan*>(data);
    applyLegibleTheme(app);
    if (plan->mode != Mode::TestErrorScreen) {
        const char* appdir = std::getenv("APPDIR");
        // getenv gives null for an unset variable, and a std::string must not be built from null.
        setWindowIconFrom(appdir ? appdir : "");
    }
}

void onActivate(GtkApplication* app, gpointer data) {
    auto* plan = static_cast<StartPlan*>(data);
    // The signal can come more than once; a window that is already there is kept and no second one
    // opens.
    if (gtk_application_get_windows(app))
        return;
    switch (plan->mode) {
    case Mode::TestErrorScreen:
        openTestErrorWindow(app);
        break;
    case Mode::Installation:
        // The offer is dereferenced unchecked: prepareStart sets it for installation and update,
        // and only the test screen goes without.
        openInstallationWindow(app, *plan->offer, plan->source, plan->releaseNotes, plan->termsText);
        break;
    case Mode::Update:
        openUpdateWindow(app, *plan->offer, plan->releaseNotes, plan->termsText);
        break;
    }
}

Startup refuse(const std::string& message, ExitCode code) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return {std::nullopt, code};
}

} // namespace

Startup prepareStart(const RelvaneOptions& o) {
    // Set before the other steps, so that a proxy line from a later one finds the log ready.
    setProxyLog([](const std::string& line) { logUpdate("%s", line.c_str()); });
    for (const auto& line : adminPolicyInForce().logLines())
        logUpdate("%s", line.c_str());
    UpdateOfferCheck check = checkUpdateOffer(o);
    if (check.currentIgnored)
        logUpdate("--current-version ignorado: não é uma versão simples");

    TelemetryChoice telemetry = chooseTelemetryURL(o.telemetryURLFlag, std::getenv("KOVANT_TELEMETRIA_URL"));
    setTelemetryURL(telemetry.url);
    if (!telemetry.logLine.empty())
        logUpdate("%s", telemetry.logLine.c_str());

    // Comes before the offer is required, so the test screen opens even when the version options
    // would be refused.
    if (o.testErrorScreen)
        return {StartPlan{}, ExitCode::Success};
    if (!check.offer)
        return refuse(check.refusal, ExitCode::MissingOption);
    // A reference into check.offer, which is moved into the plan at the end; it must not be used
    // after that move.
    const UpdateOffer& offer = *check.offer;

    std::string notes = loadReleaseNotes(o.changelogFile, offer.notesURL, offer.newVersion);
    std::string terms = loadTermsText(o.termsFile);
    logUpdate("iniciado — versão atual: %s, nova: %s, autônomo: %s, instalação: %s",
              offer.currentVersion.c_str(), offer.newVersion.c_str(), boolText(offer.autonomous()),
              boolText(o.installationMode));

    if (o.installationMode && o.source.empty()) {
        // This path never reaches runApplication, which otherwise makes sure of the preferences
        // file.
        ensurePreferencesFile(applicationId);
        return refuse("relvane: --source- é obrigatório em --installation-mode", ExitCode::MissingOption);
    }
    return {StartPlan{.mode = o.installationMode ? Mode::Installation : Mode::Update,
                      .offer = std::move(check.offer),
                      .source = o.source,
                      .releaseNotes = std::move(notes),
                      .termsText = std::move(terms)},
            ExitCode::Success};
}

int runApplication(StartPlan plan) {
    ensurePreferencesFile(applicationId);
    // Without a display the toolkit would end the program with 1, which the installer reads as the user's
    // cancellation.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        logUpdate("não foi possível abrir o display (DISPLAY=%s, WAYLAND_DISPLAY=%s)", display ? display : "",
                  wayland ? wayland : "");
        std::fputs("relvane: não foi possível abrir o display\n", stderr);
        return exitStatus(ExitCode::NoDisplay);
    }
    // Non-unique, so a second assistant runs on its own instead of handing its activation to the
    // first process.
    GtkApplication* app = gtk_application_new(applicationId, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "startup", G_CALLBACK(onStartup), &plan);
    g_signal_connect(app, "activate", G_CALLBACK(onActivate), &plan);
    // No arguments are passed on: the options were parsed before the plan was made.
    g_application_run(G_APPLICATION(app), 0, nullptr);
    // The window is gone: end now, without the C++ and library clean-up that background tasks still
    // in flight (a telemetry post, the launcher start) could race.
    exitProgram(ExitCode::Success);
    return exitStatus(ExitCode::Success);
}
