// The delta of an update: a zstd patch, made by the release's publisher with `zstd --patch-from`, that
// turns the installed version's installer file (kept by the installer in `layout::keptInstallerDir`)
// into the new one. The rebuilt file is checked against the full file's own signature, so the trust
// path is the full download's; any failure falls back to that download.
#pragma once
#include "comum/error.h"
#include "comum/fd.h"

#include <cstdint>
#include <string>

// The largest window a patch may ask for (1 GiB, the download's own cap): a larger one is refused
// before any memory is taken.
inline constexpr int deltaWindowLogMax = 30;

// The file a patch is made against, named by its size and SHA-256 (lower-case hex).
struct DeltaBase {
    std::string path;
    int64_t size = 0;
    std::string sha256;
};

// The kept installer file of `currentVersion` in `dir`: a regular file, not a link.
Result<DeltaBase> keptInstallerBase(const std::string& dir, const std::string& currentVersion);

// Where the patch from `base` to the file at `downloadURL` is published, beside the full file:
// downloadURL + ".de-<size>-<sha256>.zst".
std::string deltaURL(const std::string& downloadURL, const DeltaBase& base);

// Rebuilds the new file from `basePath` and the patch at `patchPath` into `outPath`, created anew (never
// through a link) and synced; the descriptor it was written through is returned open for reading and
// writing, so that the check reads those very bytes. The patch is decoded straight into the file, whose
// size the patch records: the memory taken does not grow with the file. A patch of more than one frame,
// one that does not record the new file's size, one whose window exceeds `deltaWindowLogMax`, a damaged
// one, a lack of disk or of memory is an error; `outPath` is then removed.
Result<UniqueFd> applyDelta(const std::string& basePath, const std::string& patchPath,
                            const std::string& outPath);
