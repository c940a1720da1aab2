/*
 * Takes an update from its offer to the started new version: download with signature check,
 * installation, launch. downloadUpdate tries a patch first and the full file after it, both under
 * one check, and hands back a descriptor of the checked file. installUpdate turns the installer's
 * failure into an outcome for the caller, and the last two functions start either the installed
 * launcher or the downloaded file itself. Failures to download or install are logged and, with
 * consent, reported.
 */
#include "update/update_run.h"

#include "comum/files.h"
#include "comum/process.h"
#include "comum/safe_file.h"
#include "comum/user_log.h"
#include "installer_run.h"
#include "minisign_verify.h"
#include "relvane_telemetry.h"
#include "update/delta_download.h"
#include "update_log.h"
#include "update_signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every telemetry event sent from this file passes through here, so the consent is tested in one
// place.
void report(const UpdateRequest& request, const char* event, const std::string& error) {
    if (request.telemetryConsent)
        sendTelemetry(event, request.offer.currentVersion, request.offer.newVersion.text(), error);
}

// Shared by the download's check and the installer's rejection. The event is the one of a failed
// download; the "assinatura: " prefix tells the two apart.
void refused(const UpdateRequest& request, const std::string& reason) {
    logUpdate("ERRO na verificação da assinatura: %s", reason.c_str());
    report(request, "erro_download", "assinatura: " + reason);
}

void startDetached(const std::string& path) {
    ProcessSpec procSpec;
    procSpec.argv = {path};
    procSpec.in = Stream::Null;
    (void)startProcess(procSpec);
}

} // namespace

DownloadOutcome downloadUpdate(const UpdateRequest& request, const CancelToken& token,
                               const DownloadProgress& progress) {
    const UpdateOffer& offer = request.offer;
    logUpdate("iniciando download: %s → %s", offer.downloadURL.c_str(), offer.downloadedFile.c_str());
    // The file takes its name only once its signature checked; a refused one is removed. The check
    // reads the bytes through the descriptor that wrote them, and keeps it.
    DownloadOutcome outcome;
    // Keeps the check's own reason outside the lambda, so that after the download a refused file
    // can be told from a failed transfer.
    Error rejected;
    // May run twice in one call, first on the rebuilt file and then on the full one. Each failure
    // is both stored in `rejected` and returned, so a signature that cannot be fetched or saved
    // also ends as a refusal.
    auto check = [&](int partial) -> Error {
        logUpdate("download concluído: %s", offer.downloadedFile.c_str());
        auto signature = fetchSignature(offer.signatureURL);
        if (!signature.ok())
            return rejected = signature.error;
        auto signer =
            verifyInstallerSignature(partial, signature.value, request.trustedKeys, offer.installerName);
        if (!signer.ok())
            return rejected = signer.error;
        // Root checks again from this file: it is kept beside the installer, as on the server.
        if (Error e = replaceUserFile(offer.downloadedFile + ".minisig", signature.value, 0644))
            return rejected = wrapError("não foi possível gravar a assinatura", e);
        // Read-only, so that the file can be started while it is held.
        outcome.download.file = std::make_shared<UniqueFd>(
            ::open(("/proc/self/fd/" + std::to_string(partial)).c_str(), O_RDONLY | O_CLOEXEC));
        outcome.download.signerKeyId = signer.value;
        logUpdate("assinatura verificada (chave %s): %s", signer.value.c_str(), offer.downloadedFile.c_str());
        return {};
    };
    // One policy for both attempts, so the patch and the full file stall by the same limit.
    const DownloadPolicy policy{.stallLimit = downloadStallLimitSetting()};
    // A patch from the installed version's kept file first; the same check decides its result.
    DeltaOutcome delta = downloadByDelta(token,
                                         {.downloadURL = offer.downloadURL,
                                          .destination = offer.downloadedFile,
                                          .keptDir = std::string(layout::keptInstallerDir),
                                          .currentVersion = offer.currentVersion,
                                          .policy = policy},
                                         progress, check);
    // Stays empty when the delta was rebuilt or cancelled, which is why the success test below
    // also looks at `delta`.
    Error err;
    if (delta == DeltaOutcome::Unavailable) {
        // Forgets what the check left from the rebuilt file. Otherwise, if that file was refused
        // and the full download then failed on the network, the old reason would turn the result
        // from Failed into Refused.
        rejected = {};
        outcome.download = {};
        err = downloadWithProgress(token, offer.downloadURL, offer.downloadedFile, progress, check, policy);
    }
    if (!err && delta != DeltaOutcome::Cancelled) {
        logUpdate("download verificado: %s", offer.downloadedFile.c_str());
        outcome.end = DownloadEnd::Checked;
        return outcome;
    }
    // Lets go of a descriptor the check may have opened; the returns below each build a new
    // outcome without one.
    outcome.download = {};
    // Tested before `rejected` and `err`, since a cancel can itself make the transfer or the check
    // fail, and the user should not be shown an error for it. A full file that had already passed
    // its check returned above, even if the cancel came late.
    if (token.isCancelled()) {
        logUpdate("download cancelado pelo usuário");
        report(request, "download_cancelado", "");
        return {DownloadEnd::Cancelled, "", {}};
    }
    if (rejected) {
        refused(request, rejected.message);
        logUpdate("arquivo baixado removido: %s", partialDownloadPath(offer.downloadedFile).c_str());
        return {DownloadEnd::Refused, rejected.message, {}};
    }
    // The check refused nothing, so `err` comes from the download itself.
    logUpdate("ERRO no download: %s", err.message.c_str());
    report(request, "erro_download", err.message);
    return {DownloadEnd::Failed, err.message, {}};
}

InstallOutcome installUpdate(const UpdateRequest& request) {
    logUpdate("executando instalador: %s", request.offer.installerPath.c_str());
    InstallerFailure failure = runInstaller({.installerPath = request.offer.installerPath,
                                             .sourcePath = request.offer.downloadedFile,
                                             .iconDir = request.iconDir,
                                             .telemetryConsent = request.telemetryConsent,
                                             .verifier = request.verifier});
    // Must come before the general failure test, which would report a rejected installer as an
    // installation error.
    if (failure.kind == InstallFailureKind::Rejected) {
        refused(request, failure.message);
        return {InstallEnd::Refused, failure.message};
    }
    if (failure) {
        logUpdate("ERRO na instalação: %s", failure.message.c_str());
        report(request, "erro_instalacao", failure.message);
        // Logged and reported like other installation errors, but returned with an end of its own
        // so that the caller can offer another try.
        if (failure.authenticationRefused()) {
            logUpdate("autenticação cancelada/senha errada — oferecendo retry");
            return {InstallEnd::AuthenticationRefused, failure.message};
        }
        return {InstallEnd::Failed, failure.message};
    }
    logUpdate("instalação concluída com sucesso");
    return {InstallEnd::Installed, ""};
}

void startInstalledVersion() {
    const std::string launcher(layout::launcherLink);
    logUpdate("lançando nova versão: %s", launcher.c_str());
    // No fallback to the downloaded file: it lies where the user can change it.
    if (!pathExists(launcher)) {
        // The function returns nothing, so a missing launcher shows only in the log.
        logUpdate("aviso: %s não encontrado", launcher.c_str());
        return;
    }
    startDetached(launcher);
}

// Starts the downloaded file itself, unlike startInstalledVersion, as a portable version has no
// installed launcher to go through.
void startPortableVersion(const UpdateRequest& request, const CheckedDownload& download) {
    const std::string& path = request.offer.downloadedFile;
    logUpdate("lançando versão portátil: %s", path.c_str());
    // Both the pointer and the descriptor in it are tested, as a download can carry neither.
    // fchmod needs ownership and not write access, so the read-only descriptor is enough to add
    // the execute bits.
    if (download.file && *download.file)
        (void)::fchmod(download.file->get(), 0755);
    startDetached(path);
}
