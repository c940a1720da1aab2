// An update downloaded as a delta: the patch from the kept installer file of the installed version,
// resumable like any download, applied, and the rebuilt file checked as the full one would be. Every
// failure is logged with its reason and leaves the full download to the caller.
#pragma once
#include "comum/http.h"
#include "download.h"

#include <string>
#include <vector>

struct DeltaRequest {
    std::string downloadURL;    // the full file's address
    std::string destination;    // where the checked file takes its name
    std::string keptDir;        // where the installer keeps its file
    std::string currentVersion; // the installed version, whose kept file is the base
    DownloadPolicy policy;
};

enum class DeltaOutcome {
    Rebuilt,     // the destination holds the rebuilt file, and `check` accepted it
    Cancelled,   // the token was cancelled
    Unavailable, // anything else: the caller downloads the full file
};

// The patch's file beside the destination, and the rebuilt file before its check.
std::string deltaPatchPath(const std::string& destination);
std::string deltaRebuiltPath(const std::string& destination);
// Every file of ours that an unfinished update download leaves beside `destination`: the partial file and
// its record, for the full file and for the patch, the patch and the rebuilt file. A "Cancelar" removes
// them all, as the program may end before the downloading thread has cleaned up.
std::vector<std::string> downloadScratchFiles(const std::string& destination);

DeltaOutcome downloadByDelta(const CancelToken& token, const DeltaRequest& request,
                             const DownloadProgress& progress, const DownloadCheck& check);
