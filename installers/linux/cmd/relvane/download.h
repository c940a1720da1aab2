// The streaming download of a new installer file: written to "<destination>.tmp" and renamed onto the
// destination only once the whole body has arrived and the caller's check accepted it, so that the
// destination's name never holds a file that was not checked.
#pragma once
#include "comum/error.h"
#include "comum/http.h"

#include <cstdint>
#include <functional>
#include <string>

// Called on the downloading thread after every piece written: bytes so far, the declared total (-1
// when the server declares none) and the average speed in bytes per second.
using DownloadProgress = std::function<void(int64_t downloaded, int64_t total, double speed)>;

// The body is written, and progress reported, in chunks of this size (the last one may be shorter).
inline constexpr long downloadChunkSize = 32768;

// Where the body is written until it is checked: "<destination>.tmp".
std::string partialDownloadPath(const std::string& destination);

// Decides whether the complete ".tmp" file may take the destination's name. It is given the descriptor
// the body was written through (open for reading and writing), so that it checks those very bytes.
using DownloadCheck = std::function<Error(int partialFd)>;

// Blocks until the body has been read, an error occurs or `token` is cancelled (then the ".tmp" file is
// removed and the error says so). A status of 400 or more fails with "servidor retornou HTTP %d" before
// any file is created. A complete body that `check` refuses is removed and the check's error returned
// (a body cut short without a declared length arrives "complete" and is the check's to catch); any
// other failure leaves the ".tmp" file in place. The ".tmp" file is never opened through a link.
Error downloadWithProgress(const CancelToken& token, const std::string& url, const std::string& destination,
                           const DownloadProgress& progress, const DownloadCheck& check = {});
