// The assistant's start: the steps before any window (telemetry address, the offer, release notes, terms),
// then the toolkit application with the first window of the chosen mode.
#pragma once
#include "comum/exit_codes.h"
#include "relvane_options.h"
#include "update_offer.h"

#include <optional>
#include <string>

enum class Mode { TestErrorScreen, Installation, Update };

struct StartPlan {
    Mode mode = Mode::TestErrorScreen;
    std::optional<UpdateOffer> offer; // set in installation and update mode
    std::string source;               // installation mode: the installer file to install from
    std::string releaseNotes;
    std::string termsText;
};

// The plan, or no plan and the exit code (its message already written to the error output).
struct Startup {
    std::optional<StartPlan> plan;
    ExitCode exit = ExitCode::Success;
};
Startup prepareStart(const RelvaneOptions& options);

// Runs the toolkit until the window is gone; ExitCode::NoDisplay when no window can be opened.
int runApplication(StartPlan plan);
