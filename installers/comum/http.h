// HTTP(S) through libcurl, loaded at run time ("libcurl.so.4", then "libcurl-gnutls.so.4"), so that a
// program starts even where neither exists: every request then fails like an unreachable server.
// Proxies come from the standard environment variables, else from the desktop's settings
// (desktop_proxy.h); redirects are followed only to http and https.
#pragma once
#include "comum/error.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct HttpRequest {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;
    std::vector<std::string> headers;     // "Name: value"
    std::string body;                     // sent with POST
    std::chrono::milliseconds timeout{0}; // the whole exchange; 0: none
    bool readBody = true;                 // false: the response is closed unread once its status line arrived
    std::size_t maxBody = 0;              // 0: no cap; a longer body fails the request (`bodyTooLarge`)
};

struct HttpResponse {
    Error error;            // no usable answer (transport, time-out, libcurl missing, body too large)
    long status = 0;        // final status code, after redirects
    std::string statusLine; // "200 OK"
    std::string body;
    bool bodyTooLarge = false;
    std::string retryAfter; // the final answer's "Retry-After" header as sent ("" without one); see
                            // server_pause.h for its meaning
};

HttpResponse httpRequest(const HttpRequest& request);

// Cancellation shared between a screen and the task that downloads.
struct CancelToken {
    std::atomic<bool> cancelled{false};
    void cancel() { cancelled.store(true); }
    bool isCancelled() const { return cancelled.load(); }
};

// The final response's status line and headers, as the stream handler sees them.
struct HttpResponseHead {
    long status = 0;
    long long contentLength = -1; // -1: none declared
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (any case), trimmed; "" when absent.
    std::string header(std::string_view name) const;
};

struct HttpStreamHandlers {
    // Called once the final response's headers arrived. Returning an error stops the transfer with it.
    std::function<Error(const HttpResponseHead& head)> onResponse;
    // Called with each piece of the body; returning an error stops the transfer with it.
    std::function<Error(const char* data, std::size_t size)> onData;
    // Called before onResponse with the final answer's "Retry-After" header, when it has one.
    std::function<void(const std::string& retryAfter)> onRetryAfter;
};

struct HttpStreamRequest {
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    // A transfer that receives no byte for this long ends (`HttpStreamEnd::Stalled`); 0: never.
    std::chrono::seconds stallLimit{0};
};

// How a stream ended, so that a caller can tell what is worth another try.
enum class HttpStreamEnd {
    Complete,
    Cancelled,
    Refused, // a handler returned an error
    Network, // transport, TLS, the connection cut, libcurl missing
    Stalled, // nothing received for the stall limit
};

struct HttpStreamResult {
    Error error;
    HttpStreamEnd end = HttpStreamEnd::Complete;
};

// A streaming GET without overall time limit, observing `cancel` also while a read waits.
HttpStreamResult httpStream(const HttpStreamRequest& request, const CancelToken& cancel,
                            const HttpStreamHandlers& handlers);

// Whether libcurl could be loaded; `why` says why not.
bool httpAvailable(std::string* why = nullptr);

// The same calls through a given libcurl (see curl_library.h); the ones above use the process's.
struct CurlLibrary;
HttpResponse httpRequestWith(const CurlLibrary& lib, const HttpRequest& request);
HttpStreamResult httpStreamWith(const CurlLibrary& lib, const HttpStreamRequest& request,
                                const CancelToken& cancel, const HttpStreamHandlers& handlers);
