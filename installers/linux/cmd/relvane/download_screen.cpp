/*
 * Takes an update from the progress screen to its result. showDownloadProgress builds the widgets
 * on the UI thread and hands a DownloadJob to a detached thread, where downloadTask fetches and
 * checks the file and then goes on to installStep or, without an installer path, to the portable
 * start. That thread changes no widget itself: progress passes through ProgressRelay, and result
 * screens are posted through the job's WindowLink. The close gate is shared by the cancel button
 * and the privileged run, so that a click cannot close the window once the gate forbids it.
 */
#include "download_screen.h"

#include "comum/layout.h"
#include "comum/text.h"
#include "comum/user_log.h"
#include "format_bytes.h"
#include "install_progress.h"
#include "post_install.h"
#include "result_screen.h"
#include "run_close_guard.h"
#include "screen_kit.h"
#include "ui_thread.h"
#include "update/delta_download.h"
#include "update/trusted_keys.h"
#include "update/update_run.h"
#include "update_log.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// The latest progress report, and at most one screen update waiting on the UI thread: the download
// thread never waits for the screen, and the update that runs shows the newest values. (Posting an
// update for every chunk, measured with bench/download.sh, cost about a third of the throughput.)
struct ProgressRelay {
    std::mutex mutex;
    int64_t downloaded = 0;
    int64_t total = -1;
    double speed = 0;
    // True from the moment an update is posted until show() starts; reports in between only
    // replace the numbers.
    std::atomic<bool> pending{false};
    // UI thread only; cleared when the screen goes away.
    GtkWidget* bar = nullptr;
    GtkWidget* status = nullptr;
    GtkWidget* cancel = nullptr;

    void report(int64_t d, int64_t t, double s) {
        {
            std::lock_guard lock(mutex);
            downloaded = d;
            total = t;
            speed = s;
        }
        // The numbers are stored before this exchange. If an update is already queued, it has yet
        // to clear the flag and will read them afterwards, so returning here loses nothing.
        if (pending.exchange(true))
            return;
        // The queued call holds a shared_ptr, which keeps the relay alive until show() has run
        // even if the screen and the thread have let go of it.
        std::shared_ptr<ProgressRelay> self = selfRef.lock();
        runOnUiThread([self] { self->show(); });
    }

    void show() {
        // Cleared before the numbers are read: a report that arrives from here on posts its own
        // update. Clearing after the read could drop the last report, stored between the two
        // steps.
        pending.store(false);
        int64_t d, t;
        double s;
        {
            std::lock_guard lock(mutex);
            d = downloaded;
            t = total;
            s = speed;
        }
        if (!bar || !status)
            return;
        // Without a declared total the bar keeps its fraction and only the label moves.
        if (t > 0) {
            double fraction = static_cast<double>(d) / static_cast<double>(t);
            // More bytes than declared must not pass the end of the bar: 150 of 100 gives 1.5,
            // shown as 1.
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), fraction > 1 ? 1 : fraction);
            gtk_widget_queue_draw(bar);
        }
        gtk_label_set_text(GTK_LABEL(status), downloadStatusText(d, t, s).c_str());
        gtk_widget_queue_draw(status);
    }

    std::weak_ptr<ProgressRelay> selfRef;
};

// What the screen's thread carries from step to step.
struct DownloadJob {
    UpdateRequest request;
    WindowLink link;
    std::shared_ptr<CancelToken> token;
    std::shared_ptr<ProgressRelay> relay;
    std::shared_ptr<CloseGate> gate;
    CheckedDownload download;
};

void setStatus(const DownloadJob& job, const std::string& text) {
    // The relay and the text are captured by value because the posted call may run after the
    // caller has moved on; the job reference must not go into it.
    auto relay = job.relay;
    runOnUiThread([relay, text] {
        if (relay->status)
            gtk_label_set_text(GTK_LABEL(relay->status), text.c_str());
    });
}

// From here on the installer runs, and no "Cancelar" is offered: the run goes to its end.
void withdrawCancel(const DownloadJob& job) {
    auto relay = job.relay;
    runOnUiThread([relay] {
        if (relay->cancel)
            gtk_widget_hide(relay->cancel);
    });
}

// What became of a file whose signature did not check.
constexpr const char* kNotRun = "O instalador não foi executado.";
constexpr const char* kNotRunAndRemoved = "O instalador não foi executado e o arquivo baixado foi removido.";

void showSignatureFailure(const DownloadJob& job, const std::string& reason, const char* outcome) {
    std::string message = std::string(outcome) + "\n\nDetalhe técnico: " + reason;
    job.link.post([message](GtkWindow* w) {
        showResultWithDetails(w, Operation::Update,
                              "A assinatura do instalador baixado não pôde ser verificada.", message);
    });
}

// Runs on the download thread the first time and on a new thread for each retry, so it takes its
// own copy of the job.
void installStep(DownloadJob job) {
    InstallOutcome outcome;
    {
        // The hold covers only this block, so it is released before a result screen is posted.
        // When it is not granted, the step ends without installing or posting anything.
        PrivilegedRunHold hold(job.gate, job.link);
        if (!hold.granted())
            return;
        outcome = installUpdate(job.request);
    }
    switch (outcome.end) {
    case InstallEnd::Refused:
        showSignatureFailure(job, outcome.detail, kNotRun);
        return;
    case InstallEnd::AuthenticationRefused:
        job.link.post([job](GtkWindow* w) {
            // A retry starts again at the installation, with the file already downloaded. It needs
            // its own thread because this callback belongs to the dialog and installUpdate would
            // block the UI.
            showAuthRetryDialog(w, Operation::Update, [job] { std::thread(installStep, job).detach(); });
        });
        return;
    case InstallEnd::Failed: {
        std::string message =
            "O download foi concluído, mas ocorreu um erro ao instalar.\n\nTente novamente. Se "
            "o problema persistir, verifique os detalhes do erro.\n\nDetalhe técnico: " +
            outcome.detail;
        job.link.post([message](GtkWindow* w) {
            showResultWithDetails(w, Operation::Update, "A instalação falhou.", message);
        });
        return;
    }
    case InstallEnd::Installed:
        break;
    }
    const std::string launcher(layout::launcherLink);
    job.link.post([job, launcher](GtkWindow* w) {
        showPostInstall(w, job.request.offer.newVersion.text(), launcher, job.request.telemetryConsent,
                        Operation::Update);
    });
    startInstalledVersion();
}

void downloadTask(DownloadJob job) {
    // The callback captures the relay alone, by shared_ptr, so reporting does not depend on the
    // screen still being there.
    DownloadOutcome outcome =
        downloadUpdate(job.request, *job.token,
                       [relay = job.relay](int64_t d, int64_t t, double s) { relay->report(d, t, s); });
    switch (outcome.end) {
    // No result screen here: the click that cancels also closes the window.
    case DownloadEnd::Cancelled:
        return;
    case DownloadEnd::Refused:
        showSignatureFailure(job, outcome.detail, kNotRunAndRemoved);
        return;
    case DownloadEnd::Failed: {
        std::string message =
            "Verifique sua conexão com a internet e tente novamente.\n\nDetalhe técnico: " + outcome.detail;
        job.link.post([message](GtkWindow* w) {
            showResultWithDetails(w, Operation::Update, "Não foi possível baixar a atualização.", message);
        });
        return;
    }
    case DownloadEnd::Checked:
        break;
    }
    job.download = outcome.download;
    setStatus(job, "Concluído. Instalando...");
    // The installer path chooses the route: with one, the privileged installation; with an empty
    // one, the downloaded file is itself the program to start.
    if (!job.request.offer.installerPath.empty()) {
        withdrawCancel(job);
        installStep(job);
        return;
    }
    job.link.post([job](GtkWindow* w) {
        showPostInstall(w, job.request.offer.newVersion.text(), job.request.offer.downloadedFile,
                        job.request.telemetryConsent, Operation::Update);
    });
    startPortableVersion(job.request, job.download);
}

} // namespace

std::string downloadStatusText(int64_t downloaded, int64_t total, double speed) {
    // Both -1, the relay's initial value, and 0 count as an unknown total; the speed is then left
    // out.
    if (total <= 0)
        return formatText("%s baixados...", formatBytes(downloaded).c_str());
    return formatText("%s / %s  ·  %s/s", formatBytes(downloaded).c_str(), formatBytes(total).c_str(),
                      formatBytes(static_cast<int64_t>(speed)).c_str());
}

void showDownloadProgress(GtkWindow* window, const UpdateOffer& offer, bool telemetryConsent,
                          std::string_view publicKeys, std::string_view verifier) {
    resizeAndCenter(window, 460, 180);
    GtkWidget* box = paddedVBox();
    boxAppend(box, boldCenteredLabel(formatText("Baixando Quilmar Kovant %s...", offer.newVersion.c_str())));
    boxAppend(box, separator());
    GtkWidget* bar = gtk_progress_bar_new();
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), 0);
    boxAppend(box, bar);
    GtkWidget* status = wrappedCenteredLabel("Conectando...");
    boxAppend(box, status);
    GtkWidget* cancel = dangerousButton("Cancelar");
    boxAppend(box, centeredRow(cancel));

    auto relay = std::make_shared<ProgressRelay>();
    // Weak, because a shared_ptr to itself would keep the relay from ever being freed.
    relay->selfRef = relay;
    relay->bar = bar;
    relay->status = status;
    relay->cancel = cancel;
    // The widgets go with the screen; later reports and status texts then find nothing to change.
    g_signal_connect_data(
        box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* r = static_cast<std::shared_ptr<ProgressRelay>*>(data);
            (*r)->bar = nullptr;
            (*r)->status = nullptr;
            (*r)->cancel = nullptr;
        }),
        new std::shared_ptr<ProgressRelay>(relay),
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ProgressRelay>*>(data); },
        GConnectFlags(0));

    auto token = std::make_shared<CancelToken>();
    std::shared_ptr<CloseGate> gate = closeGateOf(window);
    // The scratch paths are worked out now and stored in the handler, which needs neither the
    // offer nor the job when the click comes.
    onClicked(cancel, [token, window, scratch = downloadScratchFiles(offer.downloadedFile), gate] {
        if (!mayClose(*gate))
            return; // the installer has started meanwhile
        token->cancel();
        // The program ends with the window, perhaps before the download thread has cleaned up.
        for (const std::string& path : scratch)
            (void)removeUserFile(path);
        closeWindow(window);
    });
    setWindowContent(window, box);

    const char* appdir = std::getenv("APPDIR");
    // Problems with individual keys come back as warnings and go to the log; the download starts
    // regardless and uses the keys that were returned.
    UpdateKeys keys = trustedUpdateKeys(publicKeys);
    for (const std::string& warning : keys.warnings)
        logUpdate("%s", warning.c_str());
    DownloadJob job{.request = {.offer = offer,
                                .telemetryConsent = telemetryConsent,
                                .trustedKeys = std::move(keys.keys),
                                .iconDir = appdir ? appdir : "",
                                .verifier = std::string(verifier)},
                    .link = WindowLink(window),
                    .token = token,
                    .relay = relay,
                    .gate = gate};
    // Detached, so nothing waits for the thread; whatever it needs travels in the job, by value or
    // by shared_ptr.
    std::thread(downloadTask, std::move(job)).detach();
}
