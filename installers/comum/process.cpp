/*
 * Runs outside programs through posix_spawn and turns the way they ended into a ProcessResult. In
 * runProcess, spawn resolves the program and wires its streams, drain collects the captured pipes,
 * endsBefore bounds the wait for the exit and waitProcess reaps the child. Draining comes before
 * waiting because a child that fills a pipe blocks until someone reads it. startProcess stops
 * after spawn and hands back a pid that still has to be reaped. endsBefore and readToEndBefore
 * take a bare pid or descriptor and share the deadline helpers with drain.
 */
#include "comum/process.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/text.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string findInPath(const std::string& name) {
    if (name.empty())
        return "";
    // Requires a regular file because a directory with search permission also passes the X_OK
    // check.
    auto isExec = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos)
        return isExec(name) ? name : "";
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "";
    size_t start = 0;
    // Walks PATH by hand so that empty entries survive, since they mean the current directory:
    // "/usr/bin::/bin" tries /usr/bin, then ".", then /bin. An unset or empty PATH is one empty
    // entry, so only "./name" is tried.
    while (true) {
        size_t end = p.find(':', start);
        std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty())
            dir = ".";
        std::string candidate = dir + "/" + name;
        if (isExec(candidate))
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

bool onPath(const std::string& name) {
    return !findInPath(name).empty();
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return env;
}

std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // Compares the whole name up to the "=", so dropping PATH keeps PATHEXT=x. An entry
        // without "=" counts as a name in full.
        std::string_view name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (auto n : names)
            dropped = dropped || n == name;
        if (!dropped)
            env.emplace_back(entry);
    }
    return env;
}

// The order of the tests matters: a program killed at its limit also carries a signal, and the
// time limit is the cause worth reporting.
std::string ProcessResult::describe() const {
    if (startError)
        return startError.message;
    if (timedOut)
        return "tempo limite esgotado";
    if (signal != 0) {
        const char* name = ::strsignal(signal);
        return std::string("signal: ") + (name ? name : std::to_string(signal));
    }
    return "exit status " + std::to_string(exitCode);
}

namespace {

struct Pipes {
    UniqueFd outRead, outWrite, errRead, errWrite;
};

// Close-on-exec keeps both ends out of programs started meanwhile. A stray copy of the write end
// in another child would hold back the end of file that drain waits for. The copies that dup2
// makes on 1 and 2 do not inherit the flag.
bool makePipe(UniqueFd& r, UniqueFd& w) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    r.reset(fds[0]);
    w.reset(fds[1]);
    return true;
}

bool captured(Stream s) {
    return s == Stream::Capture || s == Stream::Tee;
}

// Ties the init and destroy calls of the file actions to a scope, so every return from spawn
// releases them. Copying is deleted because two copies would destroy the same object twice.
struct SpawnActions {
    posix_spawn_file_actions_t fa;
    SpawnActions() { posix_spawn_file_actions_init(&fa); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&fa); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attr;
    SpawnAttributes() { posix_spawnattr_init(&attr); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Why `name` cannot be run, in words that name the cause: a program that is not there keeps the
// message of a search that found nothing; one that is there but cannot be run says so.
std::string notRunnableReason(const std::string& name) {
    // Reached after findInPath has failed, which is why a regular file found here can be reported
    // as lacking execute permission without testing it again. On PATH the first entry holding
    // something of that name supplies the reason.
    const std::string prefix = "exec: \"" + name + "\": ";
    auto reasonFor = [](const std::string& path) -> std::string {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return "";
        if (S_ISDIR(st.st_mode))
            return "é um diretório, não um programa";
        if (!S_ISREG(st.st_mode))
            return "não é um arquivo comum";
        return "o arquivo existe mas não é executável (sem permissão de execução)";
    };
    if (name.find('/') != std::string::npos) {
        if (std::string why = reasonFor(name); !why.empty())
            return prefix + why;
    } else if (const char* path = std::getenv("PATH")) {
        for (const std::string& dir : splitString(path, ":")) {
            std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
            if (std::string why = reasonFor(candidate); !why.empty())
                return prefix + candidate + ": " + why;
        }
    }
    return prefix + "arquivo executável não encontrado no $PATH";
}

// Starts the child; the pipes of captured streams stay with the caller in `pipes`.
Result<pid_t> spawn(const ProcessSpec& procSpec, Pipes& pipes) {
    if (procSpec.argv.empty())
        return {0, makeError("comando vazio")};
    std::string program = findInPath(procSpec.argv[0]);
    if (program.empty())
        return {0, makeError(notRunnableReason(procSpec.argv[0]))};

    // Pipes made before a failed return stay in the caller's `pipes`, which owns them from then
    // on.
    if (captured(procSpec.out) && !makePipe(pipes.outRead, pipes.outWrite))
        return {0, errnoError(errno)};
    if (captured(procSpec.err)) {
        if (procSpec.mergeOutput && procSpec.out == Stream::Capture && procSpec.err == Stream::Capture) {
            // both streams share the one pipe (a tee needs to know which stream a byte came from)
        } else if (!makePipe(pipes.errRead, pipes.errWrite)) {
            return {0, errnoError(errno)};
        }
    }
    // These arrays borrow the strings of procSpec, which must stay unchanged until posix_spawn
    // returns. The casts only satisfy its signature, and the null pointer marks the end of each
    // array.
    std::vector<char*> argv;
    for (const auto& a : procSpec.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // An env that is set but empty gives the child an empty environment, while an unset one passes
    // on the caller's.
    if (procSpec.env) {
        for (const auto& e : *procSpec.env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    // posix_spawn rather than fork: the child shares the parent's memory until it runs the program, so
    // starting it costs the same however large the parent is (libcurl and its libraries mapped), and
    // a failure to run the program comes back as the return value.
    SpawnActions actions;
    if (procSpec.in == Stream::Null)
        posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
    // Inherit adds no action, so the child keeps the caller's descriptor. The actions run in the
    // child in the order they are added.
    auto route = [&](Stream s, int target, int pipeWrite) {
        if (s == Stream::Null)
            posix_spawn_file_actions_addopen(&actions.fa, target, "/dev/null", O_WRONLY, 0);
        else if (captured(s))
            posix_spawn_file_actions_adddup2(&actions.fa, pipeWrite, target);
    };
    route(procSpec.out, 1, pipes.outWrite.get());
    // Without an error pipe the output pipe is passed instead, which is how merged capture sends
    // descriptors 1 and 2 into one pipe. For Null and Inherit the value goes unused.
    route(procSpec.err, 2, pipes.errWrite ? pipes.errWrite.get() : pipes.outWrite.get());
    if (!procSpec.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions.fa, procSpec.cwd.c_str());
    SpawnAttributes attributes;
    // An ignored signal stays ignored across exec. Resetting SIGPIPE lets the child end in the
    // usual way when its reader goes away, even if the caller ignores that signal.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes.attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (procSpec.timeLimit) {
        // Its own group, so that what it starts (a shell's children) ends with it at the limit.
        posix_spawnattr_setpgroup(&attributes.attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes.attr, flags);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the message is built from rc and not from
    // errno. The resolved path selects the file, while argv[0] reaches the program as the caller
    // wrote it.
    int rc = ::posix_spawn(&pid, program.c_str(), &actions.fa, &attributes.attr, argv.data(),
                           procSpec.env ? envp.data() : environ);
    // The parent's write ends must be closed before draining: while one stays open the pipe never
    // reports its end, even after the child has exited.
    pipes.outWrite.reset();
    pipes.errWrite.reset();
    if (rc != 0)
        return {0, makeError("fork/exec " + program + ": " + errnoText(rc))};
    return {pid, {}};
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll: -1 without one, never below 0.
int pollWait(const std::optional<Clock::time_point>& deadline) {
    if (!deadline)
        return -1;
    // Rounds up so that a remainder below a millisecond still sleeps: 0.4 ms gives 1, where
    // rounding down would give 0 and make the callers spin until the deadline. Longer waits are
    // cut to INT_MAX, and the callers loop, so they simply wait again.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

bool passed(const std::optional<Clock::time_point>& deadline) {
    return deadline && Clock::now() >= *deadline;
}

// Reads the captured pipes until both reach their end, or until `deadline`: false when it passed first.
bool drain(const ProcessSpec& procSpec, Pipes& pipes, ProcessResult& res,
           const std::optional<Clock::time_point>& deadline) {
    struct Source {
        int fd;
        Stream mode;
        std::string* buf;
        int echoFd;
    };
    std::vector<Source> sources;
    if (pipes.outRead)
        sources.push_back({pipes.outRead.get(), procSpec.out, &res.out, 1});
    // With mergeOutput and a Tee there are still two pipes, but both append to res.out. Each
    // source keeps its own echo descriptor, so the copies still go to 1 and 2 separately.
    if (pipes.errRead)
        sources.push_back({pipes.errRead.get(), procSpec.err, procSpec.mergeOutput ? &res.out : &res.err, 2});
    char buf[8192];
    constexpr auto kWaitTick = std::chrono::milliseconds(100);
    auto lastTick = Clock::now();
    while (!sources.empty()) {
        if (passed(deadline))
            return false;
        std::vector<pollfd> pfds;
        for (auto& s : sources)
            pfds.push_back({s.fd, POLLIN, 0});
        int timeout = pollWait(deadline);
        // Shortens the wait so the callback gets its turn while the child is silent: -1 or 5000
        // becomes 100, while 30 stays 30.
        if (procSpec.whileWaiting && (timeout < 0 || timeout > kWaitTick.count()))
            timeout = static_cast<int>(kWaitTick.count());
        const int ready = ::poll(pfds.data(), pfds.size(), timeout);
        // Measured by the clock and not by poll timeouts, so a child that writes without pause
        // neither starves the callback nor triggers it on every chunk.
        if (procSpec.whileWaiting && Clock::now() - lastTick >= kWaitTick) {
            procSpec.whileWaiting();
            lastTick = Clock::now();
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Goes backwards because sources and pfds are matched by index. Erasing entry 1 leaves
        // entry 0 in place, whereas erasing 0 first would shift the other one away from its
        // pollfd.
        for (size_t i = pfds.size(); i-- > 0;) {
            // A closed pipe may report POLLHUP without POLLIN. It must still be read, since the
            // read returning 0 is what removes the source and lets the loop finish.
            if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = readSome(sources[i].fd, buf, sizeof buf);
            if (n <= 0) {
                sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            sources[i].buf->append(buf, static_cast<size_t>(n));
            if (sources[i].mode == Stream::Tee)
                (void)writeAll(sources[i].echoFd, std::string_view(buf, static_cast<size_t>(n)));
        }
    }
    return true;
}

} // namespace

bool endsBefore(pid_t pid, Clock::time_point deadline) {
    // The process descriptor becomes readable when the process ends, so the poll below can sleep
    // right up to the deadline.
    UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    while (true) {
        // Must be zeroed on each round: with WNOHANG, waitid also returns 0 when nothing has
        // ended, and si_pid then tells the two apart. WNOWAIT leaves the child unreaped for
        // waitProcess.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return true;
        if (passed(deadline))
            return false;
        // A kernel without process descriptors is asked again every few milliseconds.
        constexpr int kRecheckMs = 20;
        int wait = pollWait(deadline);
        if (pidFd) {
            pollfd p{pidFd.get(), POLLIN, 0};
            (void)::poll(&p, 1, wait);
        } else {
            (void)::poll(nullptr, 0, std::min(wait, kRecheckMs));
        }
    }
}

bool readToEndBefore(int fd, std::string& data, Clock::time_point deadline) {
    char buf[8192];
    while (true) {
        if (passed(deadline))
            return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, pollWait(deadline));
        if (ready < 0 && errno != EINTR)
            return true;
        // A timeout or an interrupted poll goes round again, where the deadline check decides.
        // Data read before a timeout stays in `data`.
        if (ready <= 0)
            continue;
        ssize_t n = readSome(fd, buf, sizeof buf);
        if (n <= 0)
            return true;
        data.append(buf, static_cast<size_t>(n));
    }
}

ProcessResult waitProcess(pid_t pid) {
    ProcessResult res;
    int st = 0;
    // Blocks without a limit, retrying when a signal interrupts it. Other failures, such as a pid
    // that is not a child of this process, are reported through startError.
    while (::waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            res.startError = errnoError(errno);
            return res;
        }
    }
    if (WIFEXITED(st)) {
        res.exitCode = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        res.exitCode = -1;
        res.signal = WTERMSIG(st);
    }
    return res;
}

ProcessResult runProcess(const ProcessSpec& procSpec) {
    Pipes pipes;
    auto started = spawn(procSpec, pipes);
    if (!started.ok()) {
        ProcessResult res;
        res.startError = started.error;
        return res;
    }
    const pid_t pid = started.value;
    std::optional<Clock::time_point> deadline;
    if (procSpec.timeLimit)
        deadline = Clock::now() + *procSpec.timeLimit;
    ProcessResult captured;
    bool inTime = drain(procSpec, pipes, captured, deadline);
    // The end of output is not the end of the program: it may close its streams and run on, or
    // have none captured. The rest of the limit is therefore spent waiting for the exit.
    if (inTime && deadline)
        inTime = endsBefore(pid, *deadline);
    // Reached only with a time limit, so spawn has made the child the leader of its own group and
    // -pid names that group. The child is not reaped yet, so its pid cannot have passed to another
    // process.
    if (!inTime) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    // waitProcess builds a fresh result holding only the exit state, so the collected output is
    // moved in afterwards.
    ProcessResult res = waitProcess(pid);
    res.out = std::move(captured.out);
    res.err = std::move(captured.err);
    res.timedOut = !inTime;
    return res;
}

// Of a time limit only the separate process group takes effect here; nothing watches the deadline,
// and whileWaiting is not called.
Result<pid_t> startProcess(const ProcessSpec& procSpec) {
    ProcessSpec s = procSpec;
    // A process that is not waited for cannot have its output collected.
    if (captured(s.out))
        s.out = Stream::Null;
    if (captured(s.err))
        s.err = Stream::Null;
    Pipes pipes;
    return spawn(s, pipes);
}

Result<std::string> executablePath() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0)
        return {"", errnoError(errno)};
    return {std::string(buf, static_cast<size_t>(n)), {}};
}
