/*
 * Runs HTTP requests and streaming downloads through a table of libcurl functions. httpRequestWith
 * gathers the body in memory, httpStreamWith hands it piece by piece to the caller's handlers, and
 * both take the same path: commonOptions prepares the easy handle, perform drives it and outcome
 * words the error. onHeader and onBody run inside perform and share one Transfer, where they note
 * the status, the headers and the reason for stopping. A callback stops libcurl by a short return,
 * which does not say why, so the real reason is read from those notes.
 */
#include "comum/http.h"

#include "comum/curl_library.h"
#include "comum/desktop_proxy.h"
#include "comum/text.h"

#include <string_view>

namespace {

// How often a waiting transfer looks at its cancellation token.
constexpr int kCancelPollMs = 50;
// The receive buffer of a streaming download.
constexpr long kStreamBufferSize = 32768;
constexpr long kMaxRedirects = 10;

// Reason phrases for status lines that carry none (HTTP/2 sends only the code).
const char* reasonPhrase(long code) {
    switch (code) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // An empty phrase tells onHeader to leave the status line as the bare code.
        return "";
    }
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    // Only `s` is lowered, so the prefix must be given in lower case.
    return s.size() >= prefix.size() && toLowerAscii(s.substr(0, prefix.size())) == prefix;
}

// Go's way of naming the request in an error: `Get "http://...": ...`.
std::string requestLabel(const std::string& method, const std::string& url) {
    // "GET" becomes "get" and then "Get"; the arithmetic below expects a letter in front.
    std::string m = toLowerAscii(method);
    if (!m.empty())
        m[0] = static_cast<char>(m[0] - 'a' + 'A');
    return m + " \"" + url + "\"";
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    const CurlLibrary& lib;
    CURL* easy = nullptr;
    bool readBody = true;
    std::size_t maxBody = 0;
    const CancelToken* cancel = nullptr;
    const HttpStreamHandlers* stream = nullptr;

    long status = 0;
    std::string statusLine;
    std::string retryAfter;
    // The current response has a Location that is not empty, which with a 3xx status means that
    // libcurl goes on to another address.
    bool sawLocation = false;
    // Set once per transfer, so that the stream handlers hear of the final response a single time.
    bool finalSeen = false;
    // Marks a stop that the caller asked for, which outcome() must not report as a failure.
    bool stoppedAfterStatus = false;
    bool tooLarge = false;
    bool cancelled = false;
    Error handlerError;
    std::string body;
    // The current response's headers ("Name", "value"), started anew at each status line.
    std::vector<std::pair<std::string, std::string>> headers;
};

bool isCancelled(Transfer& t) {
    // The flag stays set in the transfer, so the callbacks, the loop and the final result agree
    // once a cancellation was seen.
    if (t.cancel != nullptr && t.cancel->isCancelled())
        t.cancelled = true;
    return t.cancelled;
}

// The end of a header block whose response libcurl will not follow: the final answer.
bool finalResponseReached(Transfer& t) {
    // Set before the handlers run: even if one refuses the response, it is not called again.
    t.finalSeen = true;
    if (t.stream != nullptr && t.stream->onRetryAfter && !t.retryAfter.empty())
        t.stream->onRetryAfter(t.retryAfter);
    if (t.stream != nullptr && t.stream->onResponse) {
        // libcurl gives -1 when the length is unknown; a failed query is treated the same way.
        curl_off_t length = -1;
        if (t.lib.easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
            length = -1;
        HttpResponseHead head{.status = t.status,
                              .contentLength = length < 0 ? -1LL : static_cast<long long>(length),
                              .headers = t.headers};
        if (Error e = t.stream->onResponse(head)) {
            t.handlerError = e;
            return false;
        }
    }
    // The false makes the callback return 0, which libcurl turns into CURLE_WRITE_ERROR; the mark
    // lets outcome() take that as success.
    if (!t.readBody) {
        t.stoppedAfterStatus = true;
        return false;
    }
    return true;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    // The data has no terminating zero, so the length must go along with it. A return value other
    // than n aborts the transfer.
    const size_t n = size * count;
    std::string_view line(data, n);
    if (isCancelled(t))
        return 0;
    if (line.starts_with("HTTP/")) {
        // For "HTTP/1.1 200 OK" the rest is "200 OK" and the digits stop at index 3. For "HTTP/2
        // 200" the rest is "200", the digits reach its end and " OK" is added. Without a space in
        // the line, min() keeps substr from throwing.
        std::string rest = trimSpace(line.substr(std::min(line.find(' '), line.size())));
        long code = 0;
        size_t i = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
            code = code * 10 + (rest[i++] - '0');
        t.status = code;
        t.statusLine = rest;
        if (i == rest.size() && *reasonPhrase(code) != '\0')
            t.statusLine += std::string(" ") + reasonPhrase(code);
        // Each response in a chain of redirects starts clean; otherwise an earlier Location or
        // Retry-After would be taken for the final answer's.
        t.sawLocation = false;
        t.retryAfter.clear();
        t.headers.clear();
        return n;
    }
    if (startsWithNoCase(line, "retry-after:")) {
        // Kept apart from the header list, so a stream handler gets it through onRetryAfter and
        // not from the response head. The 12 is the length of "retry-after:".
        t.retryAfter = trimSpace(line.substr(12));
        return n;
    }
    if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0)
        t.headers.emplace_back(std::string(line.substr(0, colon)), trimSpace(line.substr(colon + 1)));
    // The header was already added to the list above; here it is only noted for the redirect test.
    if (startsWithNoCase(line, "location:") && !trimSpace(line.substr(9)).empty()) {
        t.sawLocation = true;
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        // The blank line ends a header block. A 100 is followed by another response, and a 302
        // with a Location leads to the next address, so neither is final; a 302 without a Location
        // and a 304 are.
        const bool interim = t.status < 200;
        const bool redirect = t.status >= 300 && t.status < 400 && t.status != 304 && t.sawLocation;
        if (!interim && !redirect && !t.finalSeen && !finalResponseReached(t))
            return 0;
    }
    return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (isCancelled(t))
        return 0;
    // The first piece of a body whose headers did not look final (an unfollowed redirect).
    if (!t.finalSeen && !finalResponseReached(t))
        return 0;
    // A stream does not fill t.body. Without an onData handler the piece still counts as consumed,
    // so the transfer goes on.
    if (t.stream != nullptr) {
        if (t.stream->onData) {
            if (Error e = t.stream->onData(data, n)) {
                t.handlerError = e;
                return 0;
            }
        }
        return n;
    }
    // The check comes before the append, so the body does not grow beyond the cap. With a cap of
    // 100 and 90 bytes held, a piece of 10 fits and one of 11 stops the transfer.
    if (t.maxBody != 0 && t.body.size() + n > t.maxBody) {
        t.tooLarge = true;
        return 0;
    }
    t.body.append(data, n);
    return n;
}

// libcurl's handles, released on every way out.
struct EasyHandle {
    const CurlLibrary& lib;
    CURL* h;
    ~EasyHandle() {
        if (h != nullptr)
            lib.easy_cleanup(h);
    }
};
struct HeaderList {
    const CurlLibrary& lib;
    curl_slist* list = nullptr;
    ~HeaderList() {
        if (list != nullptr)
            lib.slist_free_all(list);
    }
};

// Limits the first address and every redirect to http and https; libcurl before 7.85 knows only the
// older bitmask options.
void limitProtocols(const CurlLibrary& lib, CURL* h) {
    if (lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        lib.easy_setopt(h, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
    }
    if (lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
    }
}

void commonOptions(Transfer& t, const std::string& url, char* errorBuffer) {
    const CurlLibrary& lib = t.lib;
    CURL* h = t.easy;
    lib.easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which is unsuitable in a program with
    // several threads.
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    limitProtocols(lib, h);
    // Without a proxy variable, the desktop's settings decide; "" asks for a direct connection.
    if (ProxyDecision proxy = proxyForURL(url); proxy.fromDesktop) {
        // libcurl copies these strings, so the decision may go away at the end of this block.
        lib.easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
        // Apart from the address, so that no special character needs escaping and no log shows it.
        if (!proxy.login.User.empty()) {
            lib.easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.login.User.c_str());
            lib.easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.login.Password.c_str());
        }
    }
    // A proxy's own "200 Connection established" is not the server's answer.
    lib.easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The buffer and the Transfer belong to the caller's frame and must stay there until perform()
    // has returned.
    lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    lib.easy_setopt(h, CURLOPT_HEADERDATA, &t);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &t);
}

// Runs the transfer in a multi loop that wakes often enough to notice a cancellation while a read
// waits. Returns libcurl's result of the transfer.
CURLcode perform(Transfer& t, std::string& multiError) {
    const CurlLibrary& lib = t.lib;
    CURLM* multi = lib.multi_init();
    if (multi == nullptr) {
        multiError = "curl_multi_init falhou";
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_OK;
    CURLMcode mc = lib.multi_add_handle(multi, t.easy);
    int running = 1;
    while (mc == CURLM_OK) {
        // Asked on every turn, since the callbacks do not run while the server is silent. The wait
        // below lasts at most 50 ms, which bounds the delay of a cancellation.
        if (isCancelled(t))
            break;
        mc = lib.multi_perform(multi, &running);
        if (mc != CURLM_OK || running == 0)
            break;
        mc = lib.multi_wait(multi, nullptr, 0, kCancelPollMs, nullptr);
    }
    if (mc != CURLM_OK) {
        // A failure of the multi interface is no result of the transfer; its text goes to
        // multiError, and the code only has to differ from CURLE_OK.
        multiError = lib.multi_strerror(mc);
        result = CURLE_FAILED_INIT;
    } else if (!t.cancelled) {
        // multi_perform reports how the loop fares, not how the transfer ended: that result comes
        // in the DONE message.
        int left = 0;
        while (CURLMsg* msg = lib.multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == t.easy)
                result = msg->data.result;
        }
    }
    // The easy handle leaves the multi handle before that is cleaned up. It stays open, because
    // the caller still asks it for the response code and releases it afterwards.
    lib.multi_remove_handle(multi, t.easy);
    lib.multi_cleanup(multi);
    return result;
}

// Turns the outcome of a transfer into the caller's error (empty on success).
Error outcome(Transfer& t, CURLcode rc, const std::string& multiError, const char* errorBuffer,
              const std::string& label) {
    // The order matters. A cancellation seen in perform's loop leaves CURLE_OK as the result, and
    // a handler's error or a body over the cap arrives as a plain write error, so the recorded
    // reasons are looked at before libcurl's code.
    if (t.cancelled)
        return makeError(label + ": transferência cancelada");
    if (t.handlerError)
        return t.handlerError;
    if (t.tooLarge)
        return makeError(label + ": resposta maior que " + std::to_string(t.maxBody) + " bytes");
    if (!multiError.empty())
        return makeError(label + ": " + multiError);
    if (rc == CURLE_WRITE_ERROR && t.stoppedAfterStatus)
        return {};
    if (rc != CURLE_OK)
        return makeError(
            label + ": " +
            (errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(t.lib.easy_strerror(rc))));
    return {};
}

} // namespace

bool httpAvailable(std::string* why) {
    const CurlLibrary& lib = curlLibrary();
    if (why != nullptr)
        *why = lib.missing;
    return lib.ok();
}

HttpResponse httpRequestWith(const CurlLibrary& lib, const HttpRequest& request) {
    HttpResponse response;
    const std::string label = requestLabel(request.method, request.url);
    if (!lib.ok()) {
        response.error = makeError(label + ": " + lib.missing);
        return response;
    }
    EasyHandle easy{lib, lib.easy_init()};
    if (easy.h == nullptr) {
        response.error = makeError(label + ": curl_easy_init falhou");
        return response;
    }
    Transfer t{lib};
    t.easy = easy.h;
    t.readBody = request.readBody;
    t.maxBody = request.maxBody;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    commonOptions(t, request.url, errorBuffer);
    if (request.timeout.count() > 0)
        lib.easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));

    // libcurl does not copy the list, so it must live until the transfer is over; this object
    // frees it on return.
    HeaderList headers{lib};
    for (const auto& h : request.headers)
        headers.list = lib.slist_append(headers.list, h.c_str());
    if (request.method == "POST") {
        lib.easy_setopt(easy.h, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes, where libcurl would otherwise
        // measure it with strlen.
        lib.easy_setopt(easy.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        // This option keeps the pointer and copies nothing: the request's body must stay unchanged
        // until perform() returns.
        lib.easy_setopt(easy.h, CURLOPT_POSTFIELDS, request.body.c_str());
        // No "Expect: 100-continue" round trip: the body is small and sent at once.
        headers.list = lib.slist_append(headers.list, "Expect:");
    } else if (request.method != "GET") {
        lib.easy_setopt(easy.h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (headers.list != nullptr)
        lib.easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers.list);

    std::string multiError;
    CURLcode rc = perform(t, multiError);
    response.error = outcome(t, rc, multiError, errorBuffer, label);
    response.bodyTooLarge = t.tooLarge;
    long code = 0;
    // libcurl gives 0 when it has no response code; then the status that onHeader read is used,
    // which is 0 too if no status line came.
    if (lib.easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code != 0)
        response.status = code;
    else
        response.status = t.status;
    response.statusLine = t.statusLine;
    response.retryAfter = t.retryAfter;
    // Status, status line and Retry-After are filled in even on an error, but the body is handed
    // over only on success, so a partial one does not reach the caller.
    if (!response.error)
        response.body = std::move(t.body);
    return response;
}

HttpResponse httpRequest(const HttpRequest& request) {
    return httpRequestWith(curlLibrary(), request);
}

HttpStreamResult httpStreamWith(const CurlLibrary& lib, const HttpStreamRequest& request,
                                const CancelToken& cancel, const HttpStreamHandlers& handlers) {
    const std::string label = requestLabel("GET", request.url);
    if (!lib.ok())
        return {makeError(label + ": " + lib.missing), HttpStreamEnd::Network};
    EasyHandle easy{lib, lib.easy_init()};
    if (easy.h == nullptr)
        return {makeError(label + ": curl_easy_init falhou"), HttpStreamEnd::Network};
    Transfer t{lib};
    t.easy = easy.h;
    // Pointers to the caller's objects, which must last for this call; it blocks until the stream
    // has ended.
    t.cancel = &cancel;
    t.stream = &handlers;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    commonOptions(t, request.url, errorBuffer);
    lib.easy_setopt(easy.h, CURLOPT_BUFFERSIZE, kStreamBufferSize);
    HeaderList headers{lib};
    for (const auto& h : request.headers)
        headers.list = lib.slist_append(headers.list, h.c_str());
    if (headers.list != nullptr)
        lib.easy_setopt(easy.h, CURLOPT_HTTPHEADER, headers.list);
    if (request.stallLimit.count() > 0) {
        // Less than one byte a second over the whole limit: in practice, nothing received.
        lib.easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        lib.easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stallLimit.count()));
    }

    std::string multiError;
    CURLcode rc = perform(t, multiError);
    // Cancellation and refusal are told apart before libcurl's code is read, since either can also
    // show up as a write error that would pass for a network failure.
    if (t.cancelled)
        return {outcome(t, rc, multiError, errorBuffer, label), HttpStreamEnd::Cancelled};
    if (t.handlerError)
        return {t.handlerError, HttpStreamEnd::Refused};
    // libcurl uses this code for a transfer below the speed limit as well as for other time-outs,
    // so it is read as a stall only when a limit was set.
    if (rc == CURLE_OPERATION_TIMEDOUT && request.stallLimit.count() > 0)
        return {makeError(formatText("%s: nenhum byte recebido em %lld s; transferência interrompida",
                                     label.c_str(), static_cast<long long>(request.stallLimit.count()))),
                HttpStreamEnd::Stalled};
    if (Error e = outcome(t, rc, multiError, errorBuffer, label))
        return {e, HttpStreamEnd::Network};
    // An empty answer whose headers did not look final (an unfollowed redirect) is still the answer.
    if (!t.finalSeen && !finalResponseReached(t))
        return {t.handlerError, HttpStreamEnd::Refused};
    return {};
}

HttpStreamResult httpStream(const HttpStreamRequest& request, const CancelToken& cancel,
                            const HttpStreamHandlers& handlers) {
    return httpStreamWith(curlLibrary(), request, cancel, handlers);
}

std::string HttpResponseHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        // Both names are lowered, so "content-type" finds "Content-Type"; with repeated headers
        // the earliest wins.
        if (toLowerAscii(k) == toLowerAscii(name))
            return v;
    }
    return "";
}
