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

struct HttpStreamHandlers {
    // Called once the final response's headers arrived; contentLength is -1 when none was declared.
    // Returning an error stops the transfer with it.
    std::function<Error(long status, long long contentLength)> onResponse;
    // Called with each piece of the body; returning an error stops the transfer with it.
    std::function<Error(const char* data, std::size_t size)> onData;
    // Called before onResponse with the final answer's "Retry-After" header, when it has one.
    std::function<void(const std::string& retryAfter)> onRetryAfter;
};

// A streaming GET without time limit, observing `cancel` also while a read waits. Returns the error
// of a handler, of the transfer, or a cancellation error.
Error httpStream(const std::string& url, const CancelToken& cancel, const HttpStreamHandlers& handlers);

// Whether libcurl could be loaded; `why` says why not.
bool httpAvailable(std::string* why = nullptr);

// The same calls through a given libcurl (see curl_library.h); the ones above use the process's.
struct CurlLibrary;
HttpResponse httpRequestWith(const CurlLibrary& lib, const HttpRequest& request);
Error httpStreamWith(const CurlLibrary& lib, const std::string& url, const CancelToken& cancel,
                     const HttpStreamHandlers& handlers);
