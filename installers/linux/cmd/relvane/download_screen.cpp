#include "download_screen.h"

#include "comum/download_server.h"
#include "comum/fd.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/process.h"
#include "comum/text.h"
#include "download.h"
#include "format_bytes.h"
#include "install_progress.h"
#include "installer_run.h"
#include "minisign_verify.h"
#include "post_install.h"
#include "quilmar_settings.h"
#include "relvane_telemetry.h"
#include "result_screen.h"
#include "run_close_guard.h"
#include "screen_kit.h"
#include "ui_thread.h"
#include "update_log.h"
#include "update_signature.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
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
        if (pending.exchange(true))
            return;
        std::shared_ptr<ProgressRelay> self = selfRef.lock();
        runOnUiThread([self] { self->show(); });
    }

    void show() {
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
        if (t > 0) {
            double fraction = static_cast<double>(d) / static_cast<double>(t);
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar), fraction > 1 ? 1 : fraction);
            gtk_widget_queue_draw(bar);
        }
        gtk_label_set_text(GTK_LABEL(status), downloadStatusText(d, t, s).c_str());
        gtk_widget_queue_draw(status);
    }

    std::weak_ptr<ProgressRelay> selfRef;
};

struct DownloadJob {
    UpdateOffer offer;
    bool consent = false;
    std::string publicKey;
    std::string iconDir;
    WindowLink link;
    std::shared_ptr<CancelToken> token;
    std::shared_ptr<ProgressRelay> relay;
    std::shared_ptr<CloseGate> gate;
    std::string signature; // the ".minisig" text, once fetched

    void report(const char* event, const std::string& error) const {
        if (consent)
            sendTelemetry(event, offer.currentVersion, offer.newVersion.text(), error);
    }
};

void setStatus(const DownloadJob& job, const std::string& text) {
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

void downloadFailed(const DownloadJob& job, const std::string& error) {
    logUpdate("ERRO no download: %s", error.c_str());
    job.report("erro_download", error);
    std::string message =
        "Verifique sua conexão com a internet e tente novamente.\n\nDetalhe técnico: " + error;
    job.link.post([message](GtkWindow* w) {
        showResultWithDetails(w, false, "Não foi possível baixar a atualização.", message);
    });
}

// What became of a file whose signature did not check.
constexpr const char* kNotRun = "O instalador não foi executado.";
constexpr const char* kNotRunAndRemoved = "O instalador não foi executado e o arquivo baixado foi removido.";

// Nothing runs after this: the file is not what the release engineer signed. `outcome` says what
// became of the file.
void signatureFailed(const DownloadJob& job, const std::string& reason, const char* outcome) {
    logUpdate("ERRO na verificação da assinatura: %s", reason.c_str());
    job.report("erro_download", "assinatura: " + reason);
    std::string message = std::string(outcome) + "\n\nDetalhe técnico: " + reason;
    job.link.post([message](GtkWindow* w) {
        showResultWithDetails(w, false, "A assinatura do instalador baixado não pôde ser verificada.",
                              message);
    });
}

Error checkSignature(const DownloadJob& job, const std::string& path) {
    Error err = verifyInstallerSignature(path, job.signature, job.publicKey, job.offer.installerName);
    if (!err)
        logUpdate("assinatura verificada: %s", path.c_str());
    return err;
}

void startDetached(const std::string& path) {
    ProcessSpec procSpec;
    procSpec.argv = {path};
    procSpec.in = Stream::Null;
    (void)startProcess(procSpec);
}

void startDownloadedFile(const DownloadJob& job) {
    // Never through a link: this program may be root and the directory a user's.
    const std::string& path = job.offer.downloadedFile;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file)
        (void)::fchmod(file.get(), 0755);
    startDetached(path);
}

void installStep(DownloadJob job) {
    InstallerFailure failure;
    {
        PrivilegedRunHold hold(job.gate, job.link);
        if (!hold.granted())
            return;
        failure = runInstaller(job.offer.installerPath, job.offer.downloadedFile, job.iconDir, job.consent,
                               [&job](const std::string& path) { return checkSignature(job, path); });
    }
    if (failure.kind == InstallFailureKind::Rejected) {
        signatureFailed(job, failure.message, kNotRun);
        return;
    }
    if (failure) {
        logUpdate("ERRO na instalação: %s", failure.message.c_str());
        job.report("erro_instalacao", failure.message);
        if (failure.authenticationRefused()) {
            logUpdate("autenticação cancelada/senha errada — oferecendo retry");
            job.link.post([job](GtkWindow* w) {
                showAuthRetryDialog(w, false, [job] { std::thread(installStep, job).detach(); });
            });
            return;
        }
        std::string message =
            "O download foi concluído, mas ocorreu um erro ao instalar.\n\nTente novamente. Se "
            "o problema persistir, verifique os detalhes do erro.\n\nDetalhe técnico: " +
            failure.message;
        job.link.post(
            [message](GtkWindow* w) { showResultWithDetails(w, false, "A instalação falhou.", message); });
        return;
    }
    logUpdate("instalação concluída com sucesso");
    const std::string launcher(layout::launcherLink);
    job.link.post([job, launcher](GtkWindow* w) {
        showPostInstall(w, job.offer.newVersion.text(), launcher, job.consent, false);
    });
    logUpdate("lançando nova versão: %s", launcher.c_str());
    if (pathExists(launcher)) {
        startDetached(launcher);
        return;
    }
    logUpdate("aviso: %s não encontrado; tentando fallback para %s", launcher.c_str(),
              job.offer.downloadedFile.c_str());
    // The file in Downloads is not the copy that was checked: check it again before it runs.
    if (Error e = checkSignature(job, job.offer.downloadedFile)) {
        logUpdate("ERRO na verificação da assinatura: %s", e.message.c_str());
        return;
    }
    startDownloadedFile(job);
}

void downloadTask(DownloadJob job) {
    const std::string& destination = job.offer.downloadedFile;
    logUpdate("iniciando download: %s → %s", job.offer.downloadURL.c_str(), destination.c_str());
    // The file takes its name in Downloads only once its signature checked; a refused one is removed.
    Error rejected;
    auto checkComplete = [&job, &rejected](const std::string& partial) -> Error {
        logUpdate("download concluído: %s", job.offer.downloadedFile.c_str());
        auto signature = fetchSignature(job.offer.signatureURL);
        if (signature.ok()) {
            job.signature = signature.value;
            rejected = checkSignature(job, partial);
        } else {
            rejected = signature.error;
        }
        return rejected;
    };
    Error err = downloadWithProgress(
        *job.token, job.offer.downloadURL, destination,
        [relay = job.relay](int64_t d, int64_t t, double s) { relay->report(d, t, s); }, checkComplete);
    if (err) {
        if (job.token->isCancelled()) {
            logUpdate("download cancelado pelo usuário");
            job.report("download_cancelado", "");
            return;
        }
        if (rejected) {
            logUpdate("arquivo baixado removido: %s", partialDownloadPath(destination).c_str());
            signatureFailed(job, rejected.message, kNotRunAndRemoved);
            return;
        }
        downloadFailed(job, err.message);
        return;
    }
    logUpdate("download verificado: %s", destination.c_str());
    setStatus(job, "Concluído. Instalando...");

    if (!job.offer.installerPath.empty()) {
        withdrawCancel(job);
        logUpdate("executando instalador: %s", job.offer.installerPath.c_str());
        installStep(job);
        return;
    }
    // Checked again: the file under its name in Downloads may have changed since.
    if (Error e = checkSignature(job, destination)) {
        signatureFailed(job, e.message, kNotRun);
        return;
    }
    job.link.post([job](GtkWindow* w) {
        showPostInstall(w, job.offer.newVersion.text(), job.offer.downloadedFile, job.consent, false);
    });
    logUpdate("lançando versão portátil: %s", destination.c_str());
    startDownloadedFile(job);
}

} // namespace

std::string downloadStatusText(int64_t downloaded, int64_t total, double speed) {
    if (total <= 0)
        return formatText("%s baixados...", formatBytes(downloaded).c_str());
    return formatText("%s / %s  ·  %s/s", formatBytes(downloaded).c_str(), formatBytes(total).c_str(),
                      formatBytes(static_cast<int64_t>(speed)).c_str());
}

void showDownloadProgress(GtkWindow* window, const UpdateOffer& offer, bool telemetryConsent,
                          std::string_view publicKey) {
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

    const std::string partial = partialDownloadPath(offer.downloadedFile);
    auto token = std::make_shared<CancelToken>();
    std::shared_ptr<CloseGate> gate = closeGateOf(window);
    onClicked(cancel, [token, window, partial, gate] {
        if (!mayClose(*gate))
            return; // the installer has started meanwhile
        token->cancel();
        // The program ends with the window, perhaps before the download thread has cleaned up.
        ::unlink(partial.c_str());
        closeWindow(window);
    });
    setWindowContent(window, box);

    const char* appdir = std::getenv("APPDIR");
    DownloadJob job{.offer = offer,
                    .consent = telemetryConsent,
                    .publicKey = std::string(publicKey),
                    .iconDir = appdir ? appdir : "",
                    .link = WindowLink(window),
                    .token = token,
                    .relay = relay,
                    .gate = gate};
    std::thread(downloadTask, std::move(job)).detach();
}
