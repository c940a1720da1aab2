/*
 * Runs both senders against a local HTTP server and checks what arrives there and which lines
 * reach the logger. The request path selects how the server behaves: a normal answer, an error
 * status, a body that never comes, or silence. Lines gathers the logged text under a mutex, since
 * a background send logs from another thread, and lets a test wait for it. Deadlines are
 * shortened, and the time limits are chosen so that a send that blocks where it should not exceeds
 * them.
 */
#include "comum/telemetry_sender.h"
#include "comum/test_http_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Lines handed to the logger, from whichever thread sent them.
class Lines {
  public:
    // The callback holds a pointer to this object, so the object must outlive each send that uses
    // it.
    TelemetryLog logger() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    // Returns once n lines are there or the limit has passed, with whatever has come by then, so
    // callers still check the size. A limit of zero takes what is already there.
    std::vector<std::string> waitFor(size_t n, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting, so a line logged earlier is not missed, and a
        // spurious wake-up goes back to waiting.
        changed_.wait_for(lock, limit, [&] { return lines_.size() >= n; });
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

void answer(const TestHttpRequest& req, TestHttpConnection& c) {
    if (req.target == "/500")
        c.send(TestHttpServer::response(500, "Internal Server Error", "quebrado"));
    else if (req.target == "/silent")
        c.waitUntilStopped();
    else if (req.target == "/slow-body") { // the status arrives, the body never does
        // The header promises 50 bytes and none follow, so a client that read the body would hang
        // until its deadline.
        c.send("HTTP/1.1 202 Accepted\r\nContent-Length: 50\r\n\r\n");
        c.waitUntilStopped();
    } else
        c.send(TestHttpServer::response(200, "OK", "{}"));
}

TelemetryTarget target(const TestHttpServer& server, const std::string& path) {
    TelemetryTarget t;
    t.url = server.url(path);
    return t;
}

} // namespace

TEST(TelemetrySender, InstallerPostsItsFormWithItsHeaders) {
    TestHttpServer server(answer);
    Lines debug;
    // Runs in this thread, so the line and the request are both there when it returns.
    enviarTelemetriaInstaladorAgora(target(server, "/telemetria/v1/eventos"), "4.5.1", "instalacao_falhou",
                                    "abrir bundle: corrompido", debug.logger());
    EXPECT_EQ(debug.waitFor(1), std::vector<std::string>{"telemetria enviada: instalacao_falhou"});

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/telemetria/v1/eventos");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "Quilmar-Kovant/2.0");
    auto doc = nlohmann::json::parse(r.body);
    EXPECT_EQ(doc["evento"], "instalacao_falhou");
    EXPECT_EQ(doc["erro"], "abrir bundle: corrompido");
    // Comparing the whole object shows that no current version slipped in.
    EXPECT_EQ(doc["app"], nlohmann::json({{"versao_nova", "4.5.1"}}));
    EXPECT_EQ(doc["sistema"]["arch"], "amd64");
    // Parsing into nlohmann::json sorts the keys, so the order has to be checked on the raw body.
    EXPECT_TRUE(r.body.starts_with(R"({"app":)")) << r.body;
}

TEST(TelemetrySender, AnyAnswerCountsAsSentAndItsBodyIsNotAwaited) {
    TestHttpServer server(answer);
    for (std::string path : {"/500", "/slow-body"}) {
        SCOPED_TRACE(path);
        Lines debug, log;
        TelemetryTarget t = target(server, path);
        // Longer than the 2 s allowed below for both sends together: a sender that waited for the
        // missing body would run into the deadline and fail the time check.
        t.deadline = 3s;
        auto start = std::chrono::steady_clock::now();
        enviarTelemetriaInstaladorAgora(t, "4.5.1", "instalacao_concluida", "", debug.logger());
        sendTelemetryNow(t, "atualizacao_aceita", "4.5.1", "4.6.0", "", log.logger());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(debug.waitFor(1), std::vector<std::string>{"telemetria enviada: instalacao_concluida"});
        // The status text is the code and the reason phrase, without the HTTP version.
        std::string status = path == "/500" ? "500 Internal Server Error" : "202 Accepted";
        EXPECT_EQ(log.waitFor(1), std::vector<std::string>{
                                      "telemetria: enviado — evento=atualizacao_aceita status=" + status});
    }
}

TEST(TelemetrySender, SilentCollectorEndsAtTheDeadline) {
    TestHttpServer server(answer);
    TelemetryTarget t = target(server, "/silent");
    // Short enough to keep the test quick, since both sends below use it up one after the other.
    t.deadline = 300ms;
    Lines debug, log;
    enviarTelemetriaInstaladorAgora(t, "4.5.1", "instalacao_iniciada", "", debug.logger());
    sendTelemetryNow(t, "erro_instalacao", "4.5.1", "4.6.0", "falhou", log.logger());
    auto d = debug.waitFor(1);
    ASSERT_EQ(d.size(), 1u);
    // The message names the method and the address before the cause. The exact wording of the
    // cause is not fixed here, only that it mentions a timeout.
    EXPECT_TRUE(d[0].starts_with("telemetria: Post \"" + t.url + "\": ")) << d[0];
    EXPECT_NE(d[0].find("timed out"), std::string::npos) << d[0];
    auto l = log.waitFor(1);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(l[0].starts_with("telemetria: erro ao enviar (erro_instalacao): Post \"")) << l[0];
}

TEST(TelemetrySender, AssistantPostsItsFormWithItsHeaders) {
    TestHttpServer server(answer);
    Lines log;
    // The returned future is dropped. It comes from a promise and not from std::async, so its
    // destructor does not wait for the send.
    sendTelemetry(target(server, "/t"), "erro_download", "4.5.1", "4.6.0", "servidor retornou HTTP 404",
                  log.logger());
    // Waiting for the line also orders what follows: it is written after the answer has come, so
    // the server has already received the request.
    EXPECT_EQ(log.waitFor(1),
              std::vector<std::string>{"telemetria: enviado — evento=erro_download status=200 OK"});
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("User-Agent"), "QuilmarKovant-Relvane/1.0");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    // ordered_json keeps the members as they arrived, so the keys collected below show the order
    // on the wire.
    auto doc = nlohmann::ordered_json::parse(reqs[0].body);
    std::vector<std::string> keys;
    for (auto& [k, v] : doc.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"evento", "timestamp", "app", "sistema", "hardware", "erro"}));
    EXPECT_EQ(doc["app"]["versao_atual"], "4.5.1");
    EXPECT_EQ(doc["erro"], "servidor retornou HTTP 404");
}

// The first three addresses are stopped before anything is sent: a colon at the start, a blank,
// and no colon at all. The last two have a well-formed scheme, so they reach the transfer and fail
// there, which gives a different line.
TEST(TelemetrySender, UnusableAddresses) {
    struct Case {
        std::string url;
        std::string assistantLine; // prefix
    } cases[] = {
        {"://sem-esquema", "telemetria: erro ao criar requisição: parse \"://sem-esquema\": "},
        {"http://com espaço/x", "telemetria: erro ao criar requisição: parse \"http://com espaço/x\": "},
        {"sem-esquema.example/x", "telemetria: erro ao criar requisição: "},
        {"ftp://127.0.0.1:1/x", "telemetria: erro ao enviar (x): Post \"ftp://127.0.0.1:1/x\": "},
        {"http://127.0.0.1:1/x", "telemetria: erro ao enviar (x): Post \"http://127.0.0.1:1/x\": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        TelemetryTarget t;
        t.url = c.url;
        t.deadline = 2s;
        Lines debug, log;
        enviarTelemetriaInstaladorAgora(t, "4.5.1", "x", "", debug.logger());
        sendTelemetryNow(t, "x", "", "", "", log.logger());
        auto l = log.waitFor(1);
        ASSERT_EQ(l.size(), 1u);
        EXPECT_TRUE(l[0].starts_with(c.assistantLine)) << l[0];
        // The installer is silent about an address that makes no request and writes a debug line otherwise.
        bool madeRequest = c.assistantLine.starts_with("telemetria: erro ao enviar");
        // No waiting is needed, because the installer's send above ran in this thread and any line
        // it had to write is already stored. That also makes the check for silence immediate.
        auto d = debug.waitFor(madeRequest ? 1 : 0, 0ms);
        EXPECT_EQ(d.size(), madeRequest ? 1u : 0u);
        if (madeRequest) {
            EXPECT_TRUE(d[0].starts_with("telemetria: Post \"")) << d[0];
        }
    }
}

TEST(TelemetrySender, BackgroundSendReturnsAtOnce) {
    TestHttpServer server(answer);
    TelemetryTarget t = target(server, "/silent");
    // Well above the 200 ms allowed for the call, so a version that waited for the silent server
    // would fail the check.
    t.deadline = 500ms;
    Lines debug;
    auto start = std::chrono::steady_clock::now();
    enviarTelemetriaInstalador(t, "4.5.1", "instalacao_iniciada", "", debug.logger());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
    // Also keeps `debug` alive until the detached thread has logged through it.
    EXPECT_EQ(debug.waitFor(1).size(), 1u);
}
