#include "update/delta_download.h"

#include "comum/error.h"
#include "update/delta.h"
#include "update_log.h"

#include <cerrno>
#include <cstdio>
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
        if (token.isCancelled())
            return DeltaOutcome::Cancelled;
        return unavailable(e.message);
    }
    const std::string rebuilt = deltaRebuiltPath(request.destination);
    auto applied = applyDelta(base.value.path, patch, rebuilt);
    ::unlink(patch.c_str());
    if (token.isCancelled()) { // meanwhile: nothing of it stays
        ::unlink(rebuilt.c_str());
        return DeltaOutcome::Cancelled;
    }
    if (!applied.ok())
        return unavailable(applied.error.message);
    logUpdate("instalador reconstruído a partir do delta: %s", rebuilt.c_str());
    if (Error e = check(applied.value.get())) {
        ::unlink(rebuilt.c_str());
        return unavailable("o arquivo reconstruído foi recusado: " + e.message);
    }
    if (::rename(rebuilt.c_str(), request.destination.c_str()) != 0) {
        const std::string why = errnoText(errno);
        ::unlink(rebuilt.c_str());
        return unavailable("rename " + rebuilt + " " + request.destination + ": " + why);
    }
    return DeltaOutcome::Rebuilt;
}
