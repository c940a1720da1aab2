#include "download_screen.h"

#include "comum/download_server.h"
#include "comum/fd.h"
#include "comum/files.h"
#include "comum/layout.h"
#include "comum/process.h"
#include "comum/text.h"
#include "comum/version_text.h"
#include "download.h"
#include "format_bytes.h"
#include "install_progress.h"
#include "installer_run.h"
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
    WindowLink link;
    std::shared_ptr<CancelToken> token;
    std::shared_ptr<ProgressRelay> relay;
    std::string currentVersion, newVersion, url, destination, installerPath, iconDir;
    bool consent = false;
    std::string publicKey;
    std::string signature; // the ".minisig" text, once fetched
    // The window's close gate, set once the job is made.
    std::shared_ptr<CloseGate> gate = nullptr;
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
    if (job.consent)
        sendTelemetry("erro_download", job.currentVersion, job.newVersion, error);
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
    if (job.consent)
        sendTelemetry("erro_download", job.currentVersion, job.newVersion, "assinatura: " + reason);
    std::string message = std::string(outcome) + "\n\nDetalhe técnico: " + reason;
    job.link.post([message](GtkWindow* w) {
        showResultWithDetails(w, false, "A assinatura do instalador baixado não pôde ser verificada.",
                              message);
    });
}

Error checkSignature(const DownloadJob& job, const std::string& path) {
    Error err = verifyDownloadedInstaller(path, job.signature, job.newVersion, job.publicKey);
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
    UniqueFd file(::open(job.destination.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file)
        (void)::fchmod(file.get(), 0755);
    startDetached(job.destination);
}

void installStep(DownloadJob job) {
    InstallerFailure failure;
    {
        PrivilegedRunHold hold(job.gate, job.link);
        if (!hold.granted())
            return;
        failure = runInstaller(job.installerPath, job.destination, job.iconDir, job.consent,
                               [&job](const std::string& path) { return checkSignature(job, path); });
    }
    if (failure.kind == InstallFailureKind::Rejected) {
        signatureFailed(job, failure.message, kNotRun);
        return;
    }
    if (failure) {
        logUpdate("ERRO na instalação: %s", failure.message.c_str());
        if (job.consent)
            sendTelemetry("erro_instalacao", job.currentVersion, job.newVersion, failure.message);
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
    job.link.post(
        [job, launcher](GtkWindow* w) { showPostInstall(w, job.newVersion, launcher, job.consent, false); });
    logUpdate("lançando nova versão: %s", launcher.c_str());
    if (pathExists(launcher)) {
        startDetached(launcher);
        return;
    }
    logUpdate("aviso: %s não encontrado; tentando fallback para %s", launcher.c_str(),
              job.destination.c_str());
    // The file in Downloads is not the copy that was checked: check it again before it runs.
    if (Error e = checkSignature(job, job.destination)) {
        logUpdate("ERRO na verificação da assinatura: %s", e.message.c_str());
        return;
    }
    startDownloadedFile(job);
}

void downloadTask(DownloadJob job) {
    logUpdate("iniciando download: %s → %s", job.url.c_str(), job.destination.c_str());
    // The file takes its name in Downloads only once its signature checked; a refused one is removed.
    Error rejected;
    auto checkComplete = [&job, &rejected](const std::string& partial) -> Error {
        logUpdate("download concluído: %s", job.destination.c_str());
        auto signature = fetchSignature(job.url);
        if (signature.ok()) {
            job.signature = signature.value;
            rejected = checkSignature(job, partial);
        } else {
            rejected = signature.error;
        }
        return rejected;
    };
    Error err = downloadWithProgress(
        *job.token, job.url, job.destination,
        [relay = job.relay](int64_t d, int64_t t, double s) { relay->report(d, t, s); }, checkComplete);
    if (err) {
        if (job.token->isCancelled()) {
            logUpdate("download cancelado pelo usuário");
            if (job.consent)
                sendTelemetry("download_cancelado", job.currentVersion, job.newVersion, "");
            return;
        }
        if (rejected) {
            logUpdate("arquivo baixado removido: %s.tmp", job.destination.c_str());
            signatureFailed(job, rejected.message, kNotRunAndRemoved);
            return;
        }
        downloadFailed(job, err.message);
        return;
    }
    logUpdate("download verificado: %s", job.destination.c_str());
    setStatus(job, "Concluído. Instalando...");

    if (!job.installerPath.empty()) {
        withdrawCancel(job);
        logUpdate("executando instalador: %s", job.installerPath.c_str());
        installStep(job);
        return;
    }
    // Checked again: the file under its name in Downloads may have changed since.
    if (Error e = checkSignature(job, job.destination)) {
        signatureFailed(job, e.message, kNotRun);
        return;
    }
    job.link.post(
        [job](GtkWindow* w) { showPostInstall(w, job.newVersion, job.destination, job.consent, false); });
    logUpdate("lançando versão portátil: %s", job.destination.c_str());
    startDownloadedFile(job);
}

} // namespace

std::string downloadStatusText(int64_t downloaded, int64_t total, double speed) {
    if (total <= 0)
        return formatText("%s baixados...", formatBytes(downloaded).c_str());
    return formatText("%s / %s  ·  %s/s", formatBytes(downloaded).c_str(), formatBytes(total).c_str(),
                      formatBytes(static_cast<int64_t>(speed)).c_str());
}

void showDownloadProgress(GtkWindow* window, const std::string& currentVersion, const std::string& newVersion,
                          bool telemetryConsent, const std::string& downloadURL, const std::string& outputDir,
                          const std::string& installerPath) {
    UpdateDownload download;
    download.currentVersion = currentVersion;
    download.newVersion = newVersion;
    download.telemetryConsent = telemetryConsent;
    download.downloadURL = downloadURL;
    download.outputDir = outputDir;
    download.installerPath = installerPath;
    showUpdateDownload(window, download);
}

void showUpdateDownload(GtkWindow* window, const UpdateDownload& d) {
    resizeAndCenter(window, 460, 180);
    GtkWidget* box = paddedVBox();
    boxAppend(box, boldCenteredLabel(formatText("Baixando Quilmar Kovant %s...", d.newVersion.c_str())));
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

    // The version names the file in Downloads and the signed name: only a plain one is used.
    const bool plain = isPlainVersion(d.newVersion);
    const std::string destination = plain ? downloadDestination(d.outputDir, d.newVersion) : "";
    auto token = std::make_shared<CancelToken>();
    std::shared_ptr<CloseGate> gate = closeGateOf(window);
    onClicked(cancel, [token, window, destination, gate] {
        if (!mayClose(*gate))
            return; // the installer has started meanwhile
        token->cancel();
        // The program ends with the window, perhaps before the download thread has cleaned up.
        if (!destination.empty())
            ::unlink((destination + ".tmp").c_str());
        closeWindow(window);
    });
    setWindowContent(window, box);

    const char* appdir = std::getenv("APPDIR");
    DownloadJob job{WindowLink(window), token,           relay,
                    d.currentVersion,   d.newVersion,    d.downloadURL,
                    destination,        d.installerPath, appdir ? appdir : "",
                    d.telemetryConsent, d.publicKey,     ""};
    job.gate = gate;
    if (!plain) {
        std::thread(downloadFailed, job, formatText("versão inválida: \"%s\"", d.newVersion.c_str()))
            .detach();
        return;
    }
    std::thread(downloadTask, std::move(job)).detach();
}
