// A small HTTP/1.1 server on 127.0.0.1 for tests: each connection gets its own thread, reads one
// request and hands it to the test's handler, which writes whatever bytes it likes (or nothing) and
// may wait until the server stops. The connection is closed when the handler returns.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct TestHttpRequest {
    std::string method;
    std::string target;                                       // path and query as sent
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string body;

    // The first header of that name (any case), or "" when absent.
    std::string header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                return v;
        }
        return "";
    }
};

// Declared ahead because a connection holds a reference to its server; the two members that look
// inside the server are defined below both classes.
class TestHttpServer;

class TestHttpConnection {
  public:
    TestHttpConnection(int fd, TestHttpServer& server) : fd_(fd), server_(server) {}

    // Writes all bytes; false when the peer has gone.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
            // closed peer into an error return; without it SIGPIPE would end the test process.
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    // Waits; false when the server stopped meanwhile.
    inline bool sleepFor(std::chrono::milliseconds d);
    // Waits until the server stops (a peer that never gets an answer).
    inline void waitUntilStopped();

  private:
    int fd_;
    TestHttpServer& server_;
};

class TestHttpServer {
  public:
    using Handler = std::function<void(const TestHttpRequest&, TestHttpConnection&)>;

    explicit TestHttpServer(Handler handler) : handler_(std::move(handler)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, so tests running side by side do not collide;
        // getsockname reads the choice back.
        addr.sin_port = 0;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listenFd_, 64) != 0)
            throw std::runtime_error("servidor de teste: " + std::string(std::strerror(errno)));
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last: the socket already listens, port_ is set, and the members declared after
        // acceptor_, such as mutex_, are constructed before the thread uses them.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;
    ~TestHttpServer() { stop(); }

    int port() const { return port_; }
    std::string url(std::string_view path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Returns a copy made under the lock, since workers may still be appending.
    std::vector<TestHttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // A complete answer with Content-Length and "Connection: close".
    static std::string response(int status, std::string_view reason, std::string_view body,
                                const std::vector<std::string>& extraHeaders = {}) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
        for (const auto& h : extraHeaders)
            out += h + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        out += body;
        return out;
    }

    // Wakes everything that may be blocked, then joins the acceptor and after it the workers. A
    // later call, such as the destructor's, returns at once. It must not be called from a handler,
    // whose own thread would then be joining itself.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            stopping_ = true;
            // Shutdown makes a blocked recv or send return, but leaves the closing to the worker
            // that still uses the descriptor.
            for (int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        stopped_.notify_all();
        ::shutdown(listenFd_, SHUT_RDWR);
        if (acceptor_.joinable())
            acceptor_.join();
        ::close(listenFd_);
        // With the acceptor joined, workers_ no longer grows and needs no lock. Holding mutex_
        // here would deadlock, because serve takes it to finish.
        for (auto& t : workers_)
            t.join();
    }

  private:
    friend class TestHttpConnection;

    void acceptLoop() {
        for (;;) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard lock(mutex_);
            // stopping_ is checked under the mutex that stop() sets it under: a new connection is
            // either in open_ in time to be shut down there, or closed here.
            if (fd < 0 || stopping_) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            open_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // The request is recorded before the handler runs, so a test that has its answer also finds
    // the request in requests(). The lock is not held during the handler, which may wait for long
    // while other connections go on.
    void serve(int fd) {
        TestHttpRequest req;
        if (readRequest(fd, req)) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(req);
            }
            TestHttpConnection conn(fd, *this);
            handler_(req, conn);
        }
        // Forgetting and closing the descriptor under one lock keeps stop() from shutting down a
        // number that the system has since given to something else.
        std::lock_guard lock(mutex_);
        open_.erase(std::find(open_.begin(), open_.end(), fd));
        ::close(fd);
    }

    // Reads up to the blank line, then as much body as Content-Length asks for; without that
    // header no more is read. False when the peer closes or recv fails before the request is
    // complete, and then serve neither records it nor calls the handler.
    static bool readRequest(int fd, TestHttpRequest& req) {
        std::string data;
        char buf[4096];
        size_t headerEnd;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            data.append(buf, static_cast<size_t>(n));
        }
        std::string head = data.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
        // from 4: "/a?b=1".
        size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        req.method = first.substr(0, sp1);
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        // A request without headers has no line break left in head, so pos starts at its end and
        // the loop is skipped.
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos)
                end = head.size();
            std::string line = head.substr(pos, end - pos);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                size_t v = line.find_first_not_of(' ', colon + 1);
                req.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
            }
            pos = end + 2;
        }
        size_t length = 0;
        if (std::string cl = req.header("Content-Length"); !cl.empty())
            length = std::stoul(cl);
        // The recv that completed the headers may have brought some or all of the body; those
        // bytes count towards length.
        req.body = data.substr(headerEnd + 4);
        while (req.body.size() < length) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            req.body.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::vector<int> open_;
    std::vector<TestHttpRequest> requests_;
    bool stopping_ = false;
    // Guards requests_, open_ and stopping_, and the growth of workers_; mutable so that
    // requests() can lock it while const.
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
};

bool TestHttpConnection::sleepFor(std::chrono::milliseconds d) {
    std::unique_lock lock(server_.mutex_);
    // wait_for gives the predicate's value, true once stopped, hence the negation. The predicate
    // also covers a stop that came before the wait, and spurious wakeups.
    return !server_.stopped_.wait_for(lock, d, [this] { return server_.stopping_; });
}

void TestHttpConnection::waitUntilStopped() {
    std::unique_lock lock(server_.mutex_);
    server_.stopped_.wait(lock, [this] { return server_.stopping_; });
}
