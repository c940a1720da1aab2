#include "download.h"

#include "comum/as_user.h"
#include "comum/durable_write.h"
#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/safe_file.h"
#include "comum/server_pause.h"
#include "comum/text.h"
#include "comum/walk.h"
#include "update_log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A record is three short lines.
constexpr std::size_t kResumeRecordLimit = 4096;
// How often a wait between tries looks at the cancellation token.
constexpr std::chrono::milliseconds kWaitSlice{50};

std::optional<int64_t> parseCount(std::string_view s) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty())
        return std::nullopt;
    return v;
}

// "bytes <first>-<last>/<whole or *>": the first byte and the whole (-1 for "*").
struct ContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t whole = -1;
};
std::optional<ContentRange> parseContentRange(std::string_view v) {
    if (!v.starts_with("bytes "))
        return std::nullopt;
    v.remove_prefix(6);
    size_t dash = v.find('-');
    size_t slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash)
        return std::nullopt;
    auto first = parseCount(v.substr(0, dash));
    auto last = parseCount(v.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange r{*first, *last, -1};
    if (v.substr(slash + 1) != "*") {
        auto whole = parseCount(v.substr(slash + 1));
        if (!whole || *whole <= *last)
            return std::nullopt;
        r.whole = *whole;
    }
    return r;
}

// The destination's directory and the download's names in it. This program may be root and the
// directory a user's: it is reached with no link on the way, every name is written, removed or renamed
// through its descriptor, and what root makes there is given to the directory's owner, so a link planted
// in a user's folder neither sends a write or a removal elsewhere nor leaves a file of root's behind.
struct DownloadPlace {
    explicit DownloadPlace(const std::string& destination)
        : dir(dirName(destination)), destinationName(baseName(destination)),
          partialName(baseName(partialDownloadPath(destination))),
          recordName(baseName(resumeRecordPath(destination))) {}

    const std::string dir;
    const std::string destinationName;
    const std::string partialName;
    const std::string recordName;
    UniqueFd fd;                  // the directory, once opened
    std::optional<UserIds> owner; // its owner, when this program is root and the owner is not

    // Opens the directory once, making it and what is missing above it (0755) when `create`.
    Error open(bool create) {
        if (fd)
            return {};
        auto walked = openNoLinks(dir, {.createDirs = create, .dirMode = 0755});
        if (!walked.ok())
            return walked.error;
        struct stat st {};
        if (::geteuid() == 0 && ::fstat(walked.value.get(), &st) == 0 && st.st_uid != 0)
            owner = userIdsOfUid(st.st_uid, st.st_gid);
        fd = std::move(walked.value);
        return {};
    }

    std::string shown(const std::string& name) const { return joinPath(dir, name); }
    void remove(const std::string& name) const {
        if (fd)
            (void)::unlinkat(fd.get(), name.c_str(), 0);
    }

    // The size of a partial file this program may go on writing: a regular file with no other name.
    int64_t partialSize() const {
        struct stat st {};
        if (!fd || ::fstatat(fd.get(), partialName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_nlink != 1)
            return -1;
        return static_cast<int64_t>(st.st_size);
    }

    std::optional<ResumeRecord> readRecord() const {
        if (!fd)
            return std::nullopt;
        auto text = readRegularFile(shown(recordName), kResumeRecordLimit, LinksRefused::InEveryComponent);
        if (!text.ok())
            return std::nullopt;
        return parseResumeRecord(text.value);
    }

    void writeRecord(const ResumeRecord& record) const {
        (void)replaceFileAt(fd.get(), recordName, resumeRecordText(record), {.mode = 0644, .asUser = owner});
    }

    void forgetPartial() const {
        remove(partialName);
        remove(recordName);
    }
};

// Waits `d` unless the token is cancelled meanwhile; false when it was.
bool waitUnlessCancelled(const CancelToken& token, std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (!token.isCancelled()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kWaitSlice, end - now));
    }
    return false;
}

// One request and what it wrote into the partial file.
struct Attempt {
    const std::string& url;
    DownloadPlace& place;
    const std::string partial = place.shown(place.partialName);
    const DownloadProgress& progress;
    const DownloadPolicy& policy;

    UniqueFd file;
    int64_t total = -1;
    int64_t limit = 0;
    int64_t written = 0;  // bytes in the partial file
    int64_t received = 0; // bytes of this attempt, for the speed
    bool startOver = false;
    bool overrun = false;
    std::string retryAfter;                           // the answer's "Retry-After", as sent
    std::optional<std::chrono::milliseconds> busyFor; // a 429/503 that said how long to wait
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // libcurl hands the body over in pieces of at most 16 KiB: they are gathered into whole chunks, so
    // that each chunk is one write and one progress report.
    std::vector<char> chunk;

    Error flush() {
        if (chunk.empty())
            return {};
        if (int e = writeAll(file.get(), std::string_view(chunk.data(), chunk.size())))
            return makeError(formatText("erro ao gravar %s: %s", partial.c_str(), errnoText(e).c_str()));
        written += static_cast<int64_t>(chunk.size());
        received += static_cast<int64_t>(chunk.size());
        chunk.clear();
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double speed = elapsed > 0 ? static_cast<double>(received) / elapsed : 0;
        if (progress)
            progress(written, total, speed);
        return {};
    }

    // The partial file kept from before, opened to be continued at `offset`; nothing when it cannot be.
    UniqueFd continuePartial(int64_t offset) {
        UniqueFd fd(::openat(place.fd.get(), place.partialName.c_str(),
                             O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            st.st_size < offset || ::ftruncate(fd.get(), offset) != 0 ||
            ::lseek(fd.get(), offset, SEEK_SET) != offset)
            return {};
        return fd;
    }

    Error onResponse(const ResumeStart& asked, const HttpResponseHead& head) {
        std::time_t now = std::time(nullptr);
        if (auto until = serverPauseUntil(head.status, retryAfter, now))
            busyFor = std::chrono::seconds(*until - now);
        ResponsePlan plan = planResponse(asked.offset, head);
        if (plan.placement == BodyPlacement::Refuse)
            return makeError(plan.error);
        if (plan.placement == BodyPlacement::StartOver) {
            startOver = true;
            return makeError("resposta parcial que não continua o arquivo");
        }
        if (Error err = place.open(true))
            return err;
        if (plan.placement == BodyPlacement::Append) {
            file = continuePartial(asked.offset);
            if (!file) {
                startOver = true;
                return makeError(formatText("não foi possível continuar %s", partial.c_str()));
            }
            written = asked.offset;
        } else {
            // Whatever sits in the partial file's place (an earlier partial file, a link, a FIFO, a hard
            // link to another file) is removed, and the file is made anew, so nothing is ever written
            // through it.
            place.remove(place.partialName);
            file.reset(::openat(place.fd.get(), place.partialName.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (!file)
                return makeError(formatText("open %s: %s", partial.c_str(), errnoText(errno).c_str()));
            if (place.owner && ::fchown(file.get(), place.owner->uid, place.owner->gid) != 0)
                return makeError(formatText("chown %s: %s", partial.c_str(), errnoText(errno).c_str()));
            written = 0;
        }
        total = plan.total;
        limit = total >= 0 ? total : policy.capWithoutLength;
        std::string validator = resumeValidator(head);
        if (validator.empty())
            place.remove(place.recordName);
        else
            place.writeRecord({.url = url, .validator = validator, .total = total});
        start = std::chrono::steady_clock::now();
        return {};
    }

    Error onData(const char* data, size_t size) {
        if (!file)
            return makeError("resposta sem cabeçalho final");
        if (written + static_cast<int64_t>(chunk.size() + size) > limit) {
            overrun = true;
            return makeError(total >= 0 ? formatText("o servidor enviou mais que os %lld bytes anunciados",
                                                     static_cast<long long>(total))
                                        : formatText("o servidor enviou mais que o limite de %lld bytes",
                                                     static_cast<long long>(limit)));
        }
        while (size > 0) {
            size_t take = std::min(size, static_cast<size_t>(downloadChunkSize) - chunk.size());
            chunk.insert(chunk.end(), data, data + take);
            data += take;
            size -= take;
            if (chunk.size() == static_cast<size_t>(downloadChunkSize)) {
                if (Error e = flush())
                    return e;
            }
        }
        return {};
    }
};

} // namespace

std::chrono::seconds downloadStallLimitSetting() {
    const char* v = std::getenv("QK_TEST_DOWNLOAD_STALL_SECONDS");
    if (v == nullptr)
        return downloadStallLimit;
    auto n = parseCount(v);
    if (!n || *n <= 0 || *n >= downloadStallLimit.count())
        return downloadStallLimit;
    return std::chrono::seconds(*n);
}

std::string partialDownloadPath(const std::string& destination) {
    return destination + ".tmp";
}

std::string resumeRecordPath(const std::string& destination) {
    return partialDownloadPath(destination) + ".retomada";
}

std::string resumeRecordText(const ResumeRecord& record) {
    return "url=" + record.url + "\nvalidador=" + record.validator +
           "\ntamanho=" + std::to_string(record.total) + "\n";
}

std::optional<ResumeRecord> parseResumeRecord(const std::string& text) {
    ResumeRecord r;
    bool url = false, validator = false, total = false;
    for (std::string_view rest = text; !rest.empty();) {
        size_t nl = rest.find('\n');
        if (nl == std::string_view::npos)
            return std::nullopt; // cut short
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        if (line.starts_with("url=")) {
            r.url = line.substr(4);
            url = true;
        } else if (line.starts_with("validador=")) {
            r.validator = line.substr(10);
            validator = true;
        } else if (line.starts_with("tamanho=")) {
            auto n = parseCount(line.substr(8));
            if (!n || *n < -1)
                return std::nullopt;
            r.total = *n;
            total = true;
        } else {
            return std::nullopt;
        }
    }
    if (!url || !validator || !total)
        return std::nullopt;
    return r;
}

std::string resumeValidator(const HttpResponseHead& head) {
    std::string etag = head.header("ETag");
    // A weak ETag may not condition a range (RFC 9110, 13.1.5).
    if (!etag.empty() && !etag.starts_with("W/") && etag.find('\n') == std::string::npos)
        return etag;
    std::string modified = head.header("Last-Modified");
    if (modified.find('\n') != std::string::npos)
        return "";
    return modified;
}

ResumeStart resumeStart(const std::optional<ResumeRecord>& record, const std::string& url,
                        int64_t partialSize) {
    if (!record || record->url != url || record->validator.empty() || partialSize <= 0)
        return {};
    if (record->total >= 0 && partialSize >= record->total)
        return {};
    return {partialSize,
            {"Range: bytes=" + std::to_string(partialSize) + "-", "If-Range: " + record->validator}};
}

ResponsePlan planResponse(int64_t requestedOffset, const HttpResponseHead& head) {
    if (head.status == 416 && requestedOffset > 0)
        return {BodyPlacement::StartOver};
    if (head.status >= 400)
        return {BodyPlacement::Refuse, -1, formatText("servidor retornou HTTP %ld", head.status)};
    if (head.status != 206)
        return {BodyPlacement::Restart, head.contentLength};
    auto range = parseContentRange(head.header("Content-Range"));
    if (requestedOffset == 0 || !range || range->first != requestedOffset)
        return {BodyPlacement::StartOver};
    int64_t whole = range->whole;
    if (whole < 0 && head.contentLength >= 0)
        whole = requestedOffset + head.contentLength;
    return {BodyPlacement::Append, whole};
}

Error downloadWithProgress(const CancelToken& token, const std::string& url, const std::string& destination,
                           const DownloadProgress& progress, const DownloadCheck& check,
                           const DownloadPolicy& policy) {
    const std::string partial = partialDownloadPath(destination);
    DownloadPlace place(destination);
    size_t failures = 0;
    bool startedOver = false;
    for (;;) {
        (void)place.open(false); // missing until the first answer to write
        ResumeStart asked = resumeStart(place.readRecord(), url, place.partialSize());
        if (asked.offset > 0)
            logUpdate("retomando download de %s a partir de %lld bytes", url.c_str(),
                      static_cast<long long>(asked.offset));
        Attempt attempt{.url = url, .place = place, .progress = progress, .policy = policy};
        attempt.chunk.reserve(downloadChunkSize);
        HttpStreamHandlers handlers;
        handlers.onResponse = [&](const HttpResponseHead& head) { return attempt.onResponse(asked, head); };
        handlers.onData = [&](const char* data, size_t size) { return attempt.onData(data, size); };
        handlers.onRetryAfter = [&](const std::string& value) { attempt.retryAfter = value; };
        HttpStreamResult result = httpStream(
            {.url = url, .headers = asked.headers, .stallLimit = policy.stallLimit}, token, handlers);

        const bool opened = static_cast<bool>(attempt.file);
        // What arrived before an interruption stays in the partial file.
        if (opened && !token.isCancelled() && !attempt.overrun) {
            if (Error e = attempt.flush(); e && !result.error)
                result = {e, HttpStreamEnd::Refused};
        }
        // The final attempt's file stays open: the check reads the very bytes written through it.
        if (opened && (token.isCancelled() || attempt.overrun || result.error))
            attempt.file.reset();
        if (token.isCancelled()) {
            place.forgetPartial();
            return makeError("download cancelado");
        }
        if (attempt.overrun) {
            place.forgetPartial();
            return result.error;
        }
        if (attempt.startOver && !startedOver) {
            // Once: a server that keeps answering so is not asked again.
            startedOver = true;
            place.forgetPartial();
            continue;
        }
        if (result.error) {
            const bool busy = attempt.busyFor.has_value();
            if ((result.end != HttpStreamEnd::Network && !busy) || failures >= policy.retryWaits.size())
                return result.error;
            // A busy server's own wait replaces ours, within the cap.
            std::chrono::milliseconds wait =
                busy ? std::min<std::chrono::milliseconds>(*attempt.busyFor, policy.retryAfterCap)
                     : policy.retryWaits[failures];
            ++failures;
            logUpdate("falha de rede no download (%s); nova tentativa em %lld ms",
                      result.error.message.c_str(), static_cast<long long>(wait.count()));
            if (!waitUnlessCancelled(token, wait)) {
                place.forgetPartial();
                return makeError("download cancelado");
            }
            continue;
        }
        if (!opened)
            return makeError("resposta sem corpo");
        place.remove(place.recordName);
        if (check) {
            if (Error e = check(attempt.file.get())) {
                attempt.file.reset();
                place.remove(place.partialName);
                return e;
            }
        }
        if (::close(attempt.file.release()) != 0)
            return makeError(formatText("erro ao gravar %s: %s", partial.c_str(), errnoText(errno).c_str()));
        if (::renameat(place.fd.get(), place.partialName.c_str(), place.fd.get(),
                       place.destinationName.c_str()) != 0)
            return makeError(formatText("rename %s %s: %s", partial.c_str(), destination.c_str(),
                                        errnoText(errno).c_str()));
        return {};
    }
}
