/*
 * Runs the HTTP client, both the buffered httpRequest and the streaming httpStream, against a
 * local server that picks a canned reply by request path. Tests using the HttpTest fixture get a
 * new server each, so the recorded requests start empty and can be counted and indexed from zero.
 * Replies range from well-formed answers and redirects to connections that go silent or end early.
 * The cancellation test brings its own slow server and a second thread, and the last tests pass in
 * an explicitly loaded libcurl to cover a missing library and the fallback name.
 */
#include "comum/curl_library.h"
#include "comum/http.h"
#include "comum/test_http_server.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace {

// Keeps only the error of the stream's result, so what a test learns about status and body must
// come through the handlers. The designated initializer leaves the other request fields at their
// defaults.
Error streamGet(const std::string& url, const CancelToken& cancel, const HttpStreamHandlers& handlers) {
    return httpStream({.url = url}, cancel, handlers).error;
}

using Clock = std::chrono::steady_clock;

// Returns a request that differs from the defaults only in its URL, which lets a test change the
// method, timeout, body cap or headers before sending it.
HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    return r;
}

// Answers by path: the cases that need nothing beyond a canned reply.
void cannedReplies(const TestHttpRequest& req, TestHttpConnection& c) {
    // Paths are matched exactly and an unknown one falls through to the 404, which is how
    // "/missing" gets its answer. Both the buffered and the streaming tests depend on these exact
    // bytes, so changing a reply means revisiting the expected texts and lengths.
    if (req.target == "/ok")
        c.send(TestHttpServer::response(200, "OK", "olá mundo"));
    else if (req.target == "/moved")
        c.send(TestHttpServer::response(302, "Found", "ignored", {"Location: /ok"}));
    else if (req.target == "/to-ftp")
        c.send(TestHttpServer::response(302, "Found", "", {"Location: ftp://127.0.0.1/x"}));
    else if (req.target == "/to-file")
        c.send(TestHttpServer::response(301, "Moved Permanently", "", {"Location: file:///etc/passwd"}));
    else if (req.target == "/silent")
        c.waitUntilStopped();
    else if (req.target == "/headers-then-silence") {
        // Promises 100 body bytes and sends none, so the client has a complete status and header
        // block but can't consider the body finished.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
        // Holds the connection open. Returning here could end the exchange, and the client would
        // then see a cut connection instead of silence.
        c.waitUntilStopped();
    } else if (req.target == "/cut")
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nsomente o começo");
    else if (req.target == "/no-length")
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(100000, 'x'));
    else if (req.target == "/busy")
        c.send(TestHttpServer::response(429, "Too Many Requests", "", {"Retry-After:  120 "}));
    else if (req.target == "/busy-then-moved")
        c.send(TestHttpServer::response(302, "Found", "", {"Retry-After: 60", "Location: /ok"}));
    else if (req.target == "/http10")
        c.send("HTTP/1.0 503 Service Unavailable\r\n\r\nbusy");
    else
        c.send(TestHttpServer::response(404, "Not Found", "não há"));
}

// gtest builds a fixture object for each TEST_F, so no request recorded by one test is visible in
// another.
class HttpTest : public ::testing::Test {
  protected:
    TestHttpServer server{cannedReplies};
};

// Checks the precondition of the other fixture tests: with no usable libcurl they would all fail,
// and the reason printed here says why.
TEST_F(HttpTest, LibcurlIsFoundHere) {
    std::string why;
    EXPECT_TRUE(httpAvailable(&why)) << why;
    EXPECT_EQ(why, "");
}

// An HTTP error status is still a successful exchange: 404 and 503 must come back with their body
// and without an error. The "/http10" reply has neither a length nor a Connection header, so its
// body ends where the connection does.
TEST_F(HttpTest, AnswersWithStatusLineAndBody) {
    struct Case {
        std::string path;
        long status;
        std::string statusLine;
        std::string body;
    } cases[] = {
        {"/ok", 200, "200 OK", "olá mundo"},
        {"/missing", 404, "404 Not Found", "não há"},
        {"/moved", 200, "200 OK", "olá mundo"}, // the redirect's own body is not kept
        {"/http10", 503, "503 Service Unavailable", "busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpResponse r = httpRequest(get(server.url(c.path)));
        EXPECT_FALSE(r.error) << r.error.message;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.statusLine, c.statusLine);
        EXPECT_EQ(r.body, c.body);
    }
}

// Only the final answer's header counts: one on a redirect that was followed is not the server's word.
TEST_F(HttpTest, RetryAfterOfTheFinalAnswer) {
    // The server sends the value with two spaces before it and one after, so this also checks that
    // the surrounding blanks are trimmed.
    EXPECT_EQ(httpRequest(get(server.url("/busy"))).retryAfter, "120");
    EXPECT_EQ(httpRequest(get(server.url("/busy-then-moved"))).retryAfter, "");
    EXPECT_EQ(httpRequest(get(server.url("/ok"))).retryAfter, "");

    std::string streamed;
    HttpStreamHandlers h;
    // The streaming call reports the header through its own callback, and the other two handlers
    // stay unset here.
    h.onRetryAfter = [&](const std::string& v) { streamed = v; };
    CancelToken cancel;
    EXPECT_FALSE(httpStream({.url = server.url("/busy")}, cancel, h).error);
    EXPECT_EQ(streamed, "120");
}

// Checks the request as the server received it, since headers that the client library adds by
// itself would not show in the response.
TEST_F(HttpTest, SendsOnlyTheGivenHeadersAndThePostBody) {
    HttpRequest r = get(server.url("/ok"));
    r.method = "POST";
    r.body = std::string(3000, 'j'); // long enough that libcurl would otherwise ask "Expect: 100-continue"
    r.headers = {"Content-Type: application/json", "User-Agent: teste/1.0"};
    HttpResponse resp = httpRequest(r);
    ASSERT_FALSE(resp.error) << resp.error.message;
    auto reqs = server.requests();
    // Must hold before reqs[0] is read. ASSERT leaves the test here, where EXPECT would go on to
    // index an empty vector.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, r.body);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("User-Agent"), "teste/1.0");
    // An absent header reads as an empty string, so this passes only if no Expect value was sent.
    EXPECT_EQ(reqs[0].header("Expect"), "");

    // A second request without headers shows that the User-Agent of the first was neither kept nor
    // replaced by a default one.
    ASSERT_FALSE(httpRequest(get(server.url("/ok"))).error);
    reqs = server.requests();
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(reqs[1].header("User-Agent"), "");
}

// Covers both ways to reach a refused scheme: through a redirect from an allowed URL, and
// directly. The first two URLs each cost one request to the server and the last two cost none,
// which gives the 2 checked at the end.
TEST_F(HttpTest, RefusesSchemesOtherThanHttpAndHttps) {
    for (std::string url : {server.url("/to-ftp"), server.url("/to-file"),
                            std::string("file:///etc/hostname"), std::string("ftp://127.0.0.1:1/x")}) {
        SCOPED_TRACE(url);
        HttpResponse r = httpRequest(get(url));
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.body, "");
    }
    // The file was never read through the redirect.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpTest, ErrorTextNamesTheRequestAndCurlsReason) {
    // Relies on nothing listening on port 1 of the loopback address, so the connection fails at
    // once and no status is ever received, leaving it at 0.
    HttpResponse r = httpRequest(get("http://127.0.0.1:1/x"));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.error.message.starts_with("Get \"http://127.0.0.1:1/x\": ")) << r.error.message;
    // Leaves out the first letter so that both "Connect" and "connect" match, as the wording comes
    // from libcurl.
    EXPECT_NE(r.error.message.find("onnect"), std::string::npos) << r.error.message;
}

// The limit must apply while waiting for the first byte and also after the headers have arrived. A
// timeout on connecting alone would leave both cases hanging.
TEST_F(HttpTest, TimeOutCoversTheWholeExchange) {
    for (std::string path : {"/silent", "/headers-then-silence"}) {
        SCOPED_TRACE(path);
        HttpRequest r = get(server.url(path));
        r.timeout = 300ms;
        auto start = Clock::now();
        HttpResponse resp = httpRequest(r);
        auto took = Clock::now() - start;
        ASSERT_TRUE(resp.error);
        EXPECT_NE(resp.error.message.find("timed out"), std::string::npos) << resp.error.message;
        // Far above the 300 ms limit so that a loaded machine doesn't fail the test, yet low
        // enough to catch a timeout that isn't applied.
        EXPECT_LT(took, 5s);
    }
}

TEST_F(HttpTest, BodyOverTheCapFailsTheRequest) {
    HttpRequest r = get(server.url("/ok"));
    // The reply's body is 10 bytes, so a cap of 5 is exceeded. The partial text must be dropped
    // too, not returned as if it were the answer.
    r.maxBody = 5;
    HttpResponse resp = httpRequest(r);
    EXPECT_TRUE(resp.bodyTooLarge);
    ASSERT_TRUE(resp.error);
    EXPECT_NE(resp.error.message.find("resposta maior que 5 bytes"), std::string::npos) << resp.error.message;
    EXPECT_EQ(resp.body, "");

    // size() counts bytes, not characters: "á" takes two in UTF-8, so the nine characters make a
    // cap of 10.
    r.maxBody = std::string("olá mundo").size(); // exactly at the cap is fine
    resp = httpRequest(r);
    EXPECT_FALSE(resp.error) << resp.error.message;
    EXPECT_EQ(resp.body, "olá mundo");
}

// With readBody off, the request must succeed without waiting for the body.
// "/headers-then-silence" proves it, because its 100 bytes never come: reading on would run into
// the 5 s timeout and give an error. "/moved" shows that the stop applies to the final answer and
// not to the redirect.
TEST_F(HttpTest, UnreadBodyStopsAtTheStatusLine) {
    for (std::string path : {"/ok", "/missing", "/headers-then-silence", "/moved"}) {
        SCOPED_TRACE(path);
        HttpRequest r = get(server.url(path));
        r.readBody = false;
        r.timeout = 5s;
        auto start = Clock::now();
        HttpResponse resp = httpRequest(r);
        EXPECT_FALSE(resp.error) << resp.error.message;
        EXPECT_LT(Clock::now() - start, 3s);
        EXPECT_EQ(resp.body, "");
        EXPECT_EQ(resp.statusLine, path == "/missing" ? "404 Not Found" : "200 OK");
    }
}

// The server announces 100000 bytes and closes after a few. Buffered and streamed requests must
// both report an error, or a truncated download would pass for a complete one.
TEST_F(HttpTest, ConnectionCutHalfWay) {
    HttpResponse r = httpRequest(get(server.url("/cut")));
    EXPECT_TRUE(r.error);

    std::string got;
    CancelToken cancel;
    // The response handler is null, which the stream has to accept, and only the data handler is
    // set.
    Error e = streamGet(server.url("/cut"), cancel, {nullptr, [&](const char* d, size_t n) {
                                                         got.append(d, n);
                                                         return Error{};
                                                     }});
    ASSERT_TRUE(e);
    // Bytes that arrived before the cut are still delivered, so a caller that writes them out must
    // check the final error before using the result.
    EXPECT_EQ(got, "somente o começo");
}

// Records what the stream handlers see. The handlers capture this object by address, so it must
// outlive the stream call and must not be moved meanwhile.
struct StreamLog {
    long status = 0;
    // Starts at -2 because -1 is the value expected for an unknown length; a handler that never
    // ran can then be told from one that reported no length.
    long long length = -2;
    int responses = 0;
    std::string body;
    size_t largestChunk = 0;
    HttpStreamHandlers handlers() {
        return {[this](const HttpResponseHead& head) {
                    status = head.status;
                    length = head.contentLength;
                    ++responses;
                    return Error{};
                },
                [this](const char* d, size_t n) {
                    body.append(d, n);
                    largestChunk = std::max(largestChunk, n);
                    return Error{};
                }};
    }
};

// Lengths are in bytes: "olá mundo" has 10 and "não há" has 8, as each accented letter takes two.
// The reply without a Content-Length must report -1 and still deliver its whole body.
TEST_F(HttpTest, StreamsWithAndWithoutContentLength) {
    struct Case {
        std::string path;
        long status;
        long long length;
        std::string body;
    } cases[] = {
        {"/ok", 200, 10, "olá mundo"},
        {"/moved", 200, 10, "olá mundo"},
        {"/missing", 404, 8, "não há"},
        {"/no-length", 200, -1, std::string(100000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        StreamLog log;
        CancelToken cancel;
        Error e = streamGet(server.url(c.path), cancel, log.handlers());
        EXPECT_FALSE(e) << e.message;
        // Also holds for "/moved": a redirect that is followed must not reach the response
        // handler, so a caller sees one head per stream.
        EXPECT_EQ(log.responses, 1);
        EXPECT_EQ(log.status, c.status);
        EXPECT_EQ(log.length, c.length);
        EXPECT_EQ(log.body, c.body);
        // No data call may pass more than 32 KiB. The 100000-byte body therefore needs at least
        // four calls, which exercises the limit.
        EXPECT_LE(log.largestChunk, 32768u);
    }
}

TEST_F(HttpTest, HandlerErrorsStopTheStream) {
    CancelToken cancel;
    int chunks = 0;
    // This body is too long for a single chunk, so a count of 1 shows that the error ended the
    // transfer, not the end of the data. The handler's message must come back unchanged, without
    // the "Get ..." prefix.
    Error e = streamGet(server.url("/no-length"), cancel,
                        {[](const HttpResponseHead&) { return Error{}; },
                         [&](const char*, size_t) {
                             ++chunks;
                             return makeError("disco cheio");
                         }});
    EXPECT_EQ(e.message, "disco cheio");
    EXPECT_EQ(chunks, 1);

    // An error from the response handler must end the stream before any body is delivered, which
    // lets a caller refuse a status without touching its output.
    e = streamGet(
        server.url("/missing"), cancel,
        {[](const HttpResponseHead& head) { return makeError("HTTP " + std::to_string(head.status)); },
         [&](const char*, size_t) {
             ADD_FAILURE() << "no body after a refused response";
             return Error{};
         }});
    EXPECT_EQ(e.message, "HTTP 404");
}

TEST(HttpCancel, CancelActsQuicklyWhileAReadWaits) {
    // One byte every 200 ms, for far longer than the test.
    TestHttpServer slow([](const TestHttpRequest&, TestHttpConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n");
        // Ends when sending fails or the sleep is interrupted, so the server can stop after the
        // client has gone.
        while (c.send("x") && c.sleepFor(200ms)) {
        }
    });
    CancelToken cancel;
    std::atomic<int> received{0};
    Clock::time_point cancelledAt;
    std::thread canceller([&] {
        // Waits for two body bytes, so the cancellation falls within a running transfer and not in
        // the connection phase.
        while (received.load() < 2)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms); // in the middle of a wait for the next byte
        // Written before cancel() and read by the main thread only after join(), so this plain
        // variable needs no lock.
        cancelledAt = Clock::now();
        cancel.cancel();
    });
    Error e = streamGet(slow.url("/"), cancel, {nullptr, [&](const char*, size_t n) {
                                                    received += static_cast<int>(n);
                                                    return Error{};
                                                }});
    // Taken before join(), so that the time the canceller thread needs to finish isn't counted as
    // reaction time.
    auto returnedAt = Clock::now();
    canceller.join();
    auto reaction = returnedAt - cancelledAt;
    ASSERT_TRUE(e);
    EXPECT_NE(e.message.find("cancelada"), std::string::npos) << e.message;
    // Loose: the figure itself comes from bench/http_cancel.cpp.
    EXPECT_LT(reaction, 2s);
}

// A library that can't be loaded must surface as an ordinary request error carrying the names
// tried, through both entry points. No network is needed, because the request fails before any
// connection.
TEST(HttpWithoutLibcurl, EveryRequestFailsWithAClearMessage) {
    CurlLibrary none = loadCurlLibrary({"libcurl-inexistente.so.99"});
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.missing.starts_with("libcurl não encontrada: ")) << none.missing;
    EXPECT_NE(none.missing.find("libcurl-inexistente.so.99"), std::string::npos) << none.missing;

    HttpResponse r = httpRequestWith(none, get("http://127.0.0.1:1/x"));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error.message, "Get \"http://127.0.0.1:1/x\": " + none.missing);

    CancelToken cancel;
    Error e = httpStreamWith(none, {.url = "http://127.0.0.1:1/y"}, cancel, {}).error;
    EXPECT_EQ(e.message, "Get \"http://127.0.0.1:1/y\": " + none.missing);
}

// The names are tried in order, and a failed first one must leave nothing behind that spoils the
// second. The test needs the GnuTLS build of libcurl on the machine, and a real request proves
// that the loaded library works.
TEST(HttpWithoutLibcurl, TheSecondNameIsTriedWhenTheFirstIsMissing) {
    CurlLibrary lib = loadCurlLibrary({"libcurl-inexistente.so.99", "libcurl-gnutls.so.4"});
    ASSERT_TRUE(lib.ok()) << lib.missing;
    TestHttpServer server(cannedReplies);
    HttpResponse r = httpRequestWith(lib, get(server.url("/ok")));
    EXPECT_FALSE(r.error) << r.error.message;
    EXPECT_EQ(r.body, "olá mundo");
}

} // namespace
