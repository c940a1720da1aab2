// The streaming download of a new installer file: written to "<destination>.tmp" and renamed onto the
// destination only once the whole body has arrived and the caller's check accepted it, so that the
// destination's name never holds a file that was not checked.
//
// A download survives the network: a connection that fails is tried again after growing waits, and
// what arrived is kept and asked for again from where it stopped (a range request, valid only while the
// server's validator of the file, ETag or Last-Modified, is unchanged), also by a later run of the
// program for the same address, through a small record beside the partial file.
#pragma once
#include "comum/error.h"
#include "comum/http.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Called on the downloading thread after every piece written: bytes of the file so far (those kept from
// an interrupted attempt included), the file's total (-1 when the server declares none) and the average
// speed of this attempt in bytes per second.
using DownloadProgress = std::function<void(int64_t downloaded, int64_t total, double speed)>;

// The body is written, and progress reported, in chunks of this size (the last one may be shorter).
inline constexpr long downloadChunkSize = 32768;

// A transfer that receives no byte for this long ends with a failure that says so.
inline constexpr std::chrono::seconds downloadStallLimit{60};
// The most a server that announces no length may send.
inline constexpr int64_t downloadCapWithoutLength = int64_t{1} << 30;

struct DownloadPolicy {
    // The waits before each new try after a network failure (not after a refused answer or a stall).
    std::vector<std::chrono::milliseconds> retryWaits{std::chrono::seconds(1), std::chrono::seconds(3),
                                                      std::chrono::seconds(9)};
    // The longest a busy server's "Retry-After" makes a try wait (it counts as one of the tries).
    std::chrono::milliseconds retryAfterCap = std::chrono::seconds(30);
    std::chrono::seconds stallLimit = downloadStallLimit;
    int64_t capWithoutLength = downloadCapWithoutLength;
};

// The stall limit in force: `downloadStallLimit`, or a shorter one that tests set in
// QK_TEST_DOWNLOAD_STALL_SECONDS (a longer one is ignored).
std::chrono::seconds downloadStallLimitSetting();

// Where the body is written until it is checked: "<destination>.tmp".
std::string partialDownloadPath(const std::string& destination);
// The record of what the partial file holds: "<destination>.tmp.retomada".
std::string resumeRecordPath(const std::string& destination);

// What the record says: the address the partial file came from, the server's validator of it, and the
// file's whole length (-1: unknown).
struct ResumeRecord {
    std::string url;
    std::string validator;
    int64_t total = -1;
};
std::string resumeRecordText(const ResumeRecord& record);
std::optional<ResumeRecord> parseResumeRecord(const std::string& text);

// The validator a range request may be conditioned on: a strong ETag, else Last-Modified, else none.
std::string resumeValidator(const HttpResponseHead& head);

// Where the next request starts: at the partial file's end when the record is for this address, has a
// validator, and the file is shorter than the whole; else at 0. `partialSize` is -1 without a file.
struct ResumeStart {
    int64_t offset = 0;
    std::vector<std::string> headers; // "Range" and "If-Range" when offset > 0
};
ResumeStart resumeStart(const std::optional<ResumeRecord>& record, const std::string& url,
                        int64_t partialSize);

// What a response means for the partial file, given the offset that was asked for.
enum class BodyPlacement {
    Append,    // the rest of the file from the offset asked for
    Restart,   // the whole file: the partial file is made anew
    StartOver, // the partial file is of no use: drop it and ask for the whole file
    Refuse,    // an error status, or an answer that cannot be placed
};
struct ResponsePlan {
    BodyPlacement placement = BodyPlacement::Refuse;
    int64_t total = -1; // the whole file's length, -1 when unknown
    std::string error;  // with Refuse
};
ResponsePlan planResponse(int64_t requestedOffset, const HttpResponseHead& head);

// Decides whether the complete ".tmp" file may take the destination's name. It is given the descriptor
// the body was written through (open for reading and writing), so that it checks those very bytes.
using DownloadCheck = std::function<Error(int partialFd)>;

// Blocks until the body has been read, an error occurs or `token` is cancelled (then the ".tmp" file and
// its record are removed and the error says so). A status of 400 or more fails with "servidor retornou
// HTTP %d" before any file is created. A server that sends more than it announced (or more than the cap
// without an announcement) is stopped there and its file removed. A complete body that `check` refuses
// is removed and the check's error returned (a body cut short without a declared length arrives
// "complete" and is the check's to catch); a failure after the tries leaves the ".tmp" file and its
// record for a later run. The ".tmp" file is never opened through a link.
Error downloadWithProgress(const CancelToken& token, const std::string& url, const std::string& destination,
                           const DownloadProgress& progress, const DownloadCheck& check = {},
                           const DownloadPolicy& policy = {});
