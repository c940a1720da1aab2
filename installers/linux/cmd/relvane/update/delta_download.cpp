/*
 * Tries to obtain the new installer as a patch against the kept one: it hashes the kept file,
 * fetches the patch whose URL carries that hash, rebuilds beside the destination, checks the
 * result and renames it into place. The destination's name is taken only by that last rename,
 * after the check has passed. A failure is logged and returned as Unavailable, while a cancel
 * noticed when the download fails or once the rebuild ends returns Cancelled.
 */
#include "update/delta_download.h"

#include "comum/error.h"
#include "comum/files.h"
#include "comum/walk.h"
#include "update/delta.h"
#include "update_log.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

DeltaOutcome unavailable(const std::string& reason) {
    logUpdate("delta não usado (%s); baixando o instalador completo", reason.c_str());
    return DeltaOutcome::Unavailable;
}

} // namespace

std::string deltaPatchPath(const std::string& destination) {
    return destination + ".delta";
}

std::string deltaRebuiltPath(const std::string& destination) {
    return destination + ".reconstruido";
}

// The patch is a download too, so it has its own partial file and resume record: for "a.bin" the
// list covers those of "a.bin" and of "a.bin.delta", then "a.bin.delta" and "a.bin.reconstruido".
std::vector<std::string> downloadScratchFiles(const std::string& destination) {
    const std::string patch = deltaPatchPath(destination);
    return {partialDownloadPath(destination),
            resumeRecordPath(destination),
            partialDownloadPath(patch),
            resumeRecordPath(patch),
            patch,
            deltaRebuiltPath(destination)};
}

DeltaOutcome downloadByDelta(const CancelToken& token, const DeltaRequest& request,
                             const DownloadProgress& progress, const DownloadCheck& check) {
    auto base = keptInstallerBase(request.keptDir, request.currentVersion);
    if (!base.ok())
        return unavailable("instalador guardado: " + base.error.message);
    const std::string url = deltaURL(request.downloadURL, base.value);
    const std::string patch = deltaPatchPath(request.destination);
    logUpdate("baixando delta: %s", url.c_str());
    if (Error e = downloadWithProgress(token, url, patch, progress, {}, request.policy)) {
        // A cancelled download also comes back as an error; the token tells it apart, so that a
        // cancel is not reported as a reason for the full download.
        if (token.isCancelled())
            return DeltaOutcome::Cancelled;
        return unavailable(e.message);
    }
    const std::string rebuilt = deltaRebuiltPath(request.destination);
    // The folder of the patch, the rebuilt file and the destination, reached with no link on the way and
    // then named through its descriptor: this program may be root and the folder a user's.
    auto dir = openNoLinks(dirName(request.destination));
    if (!dir.ok())
        return unavailable(dir.error.message);
    // The result is ignored: the entry may already be gone, as when applyDelta failed and removed
    // its own output.
    auto removeEntry = [&](const std::string& path) {
        ::unlinkat(dir.value.get(), baseName(path).c_str(), 0);
    };
    auto applied = applyDelta(base.value.path, patch, rebuilt);
    removeEntry(patch);
    if (token.isCancelled()) { // meanwhile: nothing of it stays
        removeEntry(rebuilt);
        return DeltaOutcome::Cancelled;
    }
    if (!applied.ok())
        return unavailable(applied.error.message);
    logUpdate("instalador reconstruído a partir do delta: %s", rebuilt.c_str());
    // The check reads through the descriptor the file was written with, not by opening the name
    // again.
    if (Error e = check(applied.value.get())) {
        removeEntry(rebuilt);
        return unavailable("o arquivo reconstruído foi recusado: " + e.message);
    }
    if (::renameat(dir.value.get(), baseName(rebuilt).c_str(), dir.value.get(),
                   baseName(request.destination).c_str()) != 0) {
        // Taken before removeEntry, whose unlinkat may overwrite errno.
        const std::string why = errnoText(errno);
        removeEntry(rebuilt);
        return unavailable("rename " + rebuilt + " " + request.destination + ": " + why);
    }
    return DeltaOutcome::Rebuilt;
}
