/*
 * Runs work under a user's ids in a forked child, so that the calling process keeps its own. The
 * ids come from the account database, looked up by name, by uid or by who owns a path. The child
 * drops to them, does the work and sends one tagged string through a pipe; the parent reads it
 * until the deadline, kills the child if it is late, and reaps it. Running a program is built on
 * top, with its result packed into that string.
 */
#include "comum/as_user.h"

#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

Result<UserIds> lookupUserIds(const std::string& name) {
    if (name.empty())
        return {{}, makeError("usuário vazio")};
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    int rc = 0;
    // ERANGE only means that the entry did not fit, so the call is repeated with a doubled buffer.
    while ((rc = ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE)
        buf.resize(buf.size() * 2);
    if (rc != 0)
        return {{}, makeError("usuário " + name + ": " + errnoText(rc))};
    if (!found)
        return {{}, makeError("usuário " + name + " não encontrado")};

    UserIds ids;
    ids.name = name;
    ids.home = pw.pw_dir ? pw.pw_dir : "";
    ids.uid = pw.pw_uid;
    ids.gid = pw.pw_gid;
    int count = 32;
    while (true) {
        ids.groups.assign(static_cast<size_t>(count), 0);
        int n = count;
        // When the list does not fit, n comes back as the size needed: a user in 40 groups fails
        // with 32 slots and succeeds on the second pass with 40.
        if (::getgrouplist(name.c_str(), ids.gid, ids.groups.data(), &n) >= 0) {
            ids.groups.resize(static_cast<size_t>(n));
            break;
        }
        if (n <= count) { // no progress: keep the primary group only
            ids.groups.assign(1, ids.gid);
            break;
        }
        count = n;
    }
    return {std::move(ids), {}};
}

// Does not fail: a uid without an account gets its number as name, an empty home and the given gid
// as its only group.
UserIds userIdsOfUid(uid_t uid, gid_t gid) {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    while (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == ERANGE)
        buf.resize(buf.size() * 2);
    if (found && found->pw_name) {
        auto ids = lookupUserIds(found->pw_name);
        // The name is looked up afresh, and its entry could carry another uid; such ids are not
        // used.
        if (ids.ok() && ids.value.uid == uid)
            return ids.value;
    }
    UserIds ids;
    ids.name = std::to_string(uid);
    ids.uid = uid;
    ids.gid = gid;
    ids.groups = {gid};
    return ids;
}

Result<UserIds> ownerOfUserPath(const std::string& path) {
    struct stat st {};
    const std::string home = homeDirectory();
    const std::string clean = cleanPath(path);
    // The slash ends the comparison at a whole component: with home /home/ana, the path
    // /home/anabela/x is not inside it.
    if (!home.empty() && cleanPath(home) != "/" && clean.starts_with(cleanPath(home) + "/")) {
        if (::stat(home.c_str(), &st) != 0)
            return {{}, makeError("stat " + home + ": " + errnoText(errno))};
        return {userIdsOfUid(st.st_uid, st.st_gid), {}};
    }
    // Starts at the parent, since the path may not exist yet, and climbs to the nearest entry that
    // does. For /srv/ana/a/b with only /srv/ana present, it tries /srv/ana/a and then takes the
    // owner of /srv/ana.
    for (std::string p = dirName(clean);; p = dirName(p)) {
        if (::lstat(p.c_str(), &st) == 0)
            return {userIdsOfUid(st.st_uid, st.st_gid), {}};
        if (p == "/" || p == ".")
            return {{}, makeError("stat " + p + ": " + errnoText(errno))};
    }
}

namespace {

// The child's side: take the ids, run the work, send "o"+value or "e"+message, and end without running
// the parent's exit handlers or flushing its stdio buffers.
[[noreturn]] void childRun(int out, const UserIds& ids, const std::function<Result<std::string>()>& work) {
    std::string answer;
    // The order matters: setting the groups and the gid needs the privilege that setuid gives up.
    // Without setgroups the child would keep the parent's supplementary groups.
    bool dropped = ::setgroups(ids.groups.size(), ids.groups.data()) == 0 && ::setgid(ids.gid) == 0 &&
                   ::setuid(ids.uid) == 0;
    int err = errno;
    // After a real drop from root, regaining root must be impossible.
    if (dropped && (::getuid() != ids.uid || ::geteuid() != ids.uid || ::getegid() != ids.gid ||
                    (ids.uid != 0 && ::setuid(0) == 0))) {
        dropped = false;
        err = EPERM;
    }
    if (!dropped) {
        answer = "e" + std::string("não foi possível assumir o usuário ") + ids.name + ": " + errnoText(err);
    } else {
        // An exception must end here, or it would unwind into the child's copy of the parent's
        // stack.
        try {
            Result<std::string> r = work();
            answer = r.ok() ? "o" + r.value : "e" + r.error.message;
        } catch (const std::exception& ex) {
            answer = std::string("e") + ex.what();
        } catch (...) {
            answer = "eerro desconhecido";
        }
    }
    // A failed write exits with 1, which makes the parent discard an answer that may be cut short.
    _exit(writeAll(out, answer) == 0 ? 0 : 1);
}

struct ChildAnswer {
    Result<std::string> result;
    bool timedOut = false; // killed at the limit
};

ChildAnswer runWithin(const UserIds& ids, const std::function<Result<std::string>()>& work,
                      std::chrono::milliseconds timeLimit) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {{"", makeError("pipe: " + errnoText(errno))}};
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);

    // One deadline covers both reading the answer and waiting for the exit.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    pid_t pid = ::fork();
    if (pid < 0)
        return {{"", makeError("fork: " + errnoText(errno))}};
    if (pid == 0) {
        // A group of its own, so that at the limit it ends together with whatever it started.
        (void)::setpgid(0, 0);
        // With its own read end open, the child could block forever on a full pipe after the
        // parent died, instead of failing to write.
        readEnd.reset();
        childRun(writeEnd.get(), ids, work);
    }
    (void)::setpgid(pid, pid); // as the child does, whichever runs first
    // The parent's copy must be closed before reading, or the end of the answer would never be
    // seen.
    writeEnd.reset();

    std::string answer;
    // Reading comes first: a child whose answer exceeds the pipe's buffer cannot exit until it is
    // drained.
    const bool inTime = readToEndBefore(readEnd.get(), answer, deadline) && endsBefore(pid, deadline);
    if (!inTime) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    // Retried when a signal interrupts it; otherwise status would stay 0 and pass for a clean
    // exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!inTime)
        return {{"", makeError(formatText("o processo do usuário %s não terminou em %lld ms e foi encerrado",
                                          ids.name.c_str(), static_cast<long long>(timeLimit.count())))},
                true};
    // Even an empty success sends "o", so an empty answer means that the child ended without
    // reporting.
    bool exitedOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!exitedOk || answer.empty())
        return {{"", makeError("o processo do usuário " + ids.name + " terminou sem resposta")}};
    if (answer[0] == 'o')
        return {{answer.substr(1), {}}};
    return {{"", makeError(answer.substr(1))}};
}

// Beyond a program's own limit, the time its child may take to take the ids and hand the result back.
constexpr std::chrono::seconds kProgramHandOverMargin{10};

} // namespace

Result<std::string> runAsUser(const UserIds& ids, const std::function<Result<std::string>()>& work,
                              std::chrono::milliseconds timeLimit) {
    return runWithin(ids, work, timeLimit).result;
}

namespace {

// How the child hands its program's result across the pipe: "<exit> <signal> <timed out>\n" + output.
std::string packResult(const ProcessResult& r) {
    return std::to_string(r.exitCode) + " " + std::to_string(r.signal) + " " + (r.timedOut ? "1" : "0") +
           "\n" + r.out;
}

ProcessResult unpackResult(const std::string& packed) {
    ProcessResult r;
    // Splits at the first newline only, as the output may hold more: "0 0 0\nab\ncd" gives exit
    // code 0 and the output "ab\ncd".
    size_t end = packed.find('\n');
    int timedOut = 0;
    if (end == std::string::npos ||
        std::sscanf(packed.substr(0, end).c_str(), "%d %d %d", &r.exitCode, &r.signal, &timedOut) != 3) {
        r.startError = makeError("resposta ilegível do processo do usuário");
        return r;
    }
    r.timedOut = timedOut != 0;
    r.out = packed.substr(end + 1);
    return r;
}

} // namespace

ProcessResult runProgramAsUser(const UserIds& ids, const UserProgram& program) {
    // The XDG directories are left out and not set again, so that the program does not work in the
    // caller's; HOME, USER and LOGNAME are replaced below.
    std::vector<std::string> env = environmentWithout(
        {"HOME", "USER", "LOGNAME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"});
    env.push_back("HOME=" + ids.home);
    env.push_back("USER=" + ids.name);
    env.push_back("LOGNAME=" + ids.name);
    // The working directory is "/" because the user may have no access to the caller's.
    ProcessSpec request{.argv = program.argv,
                        .env = env,
                        .in = Stream::Null,
                        .out = program.captureOutput ? Stream::Capture : Stream::Null,
                        .err = Stream::Null,
                        .cwd = "/",
                        .timeLimit = program.timeLimit};
    // The parent's limit comes after the program's, so that the child reports an ordinary expiry; the
    // parent's own is for a child that the user stopped.
    auto [packed, killed] = runWithin(
        ids,
        [&]() -> Result<std::string> {
            ProcessResult r = runProcess(request);
            if (!r.started())
                return {"", r.startError};
            return {packResult(r), {}};
        },
        program.timeLimit + kProgramHandOverMargin);
    // Reported like the program's own expiry, only later: with a limit of 30 s, the parent gives
    // up after 40 s.
    if (killed) {
        ProcessResult r;
        r.timedOut = true;
        return r;
    }
    // Covers failures before the program ran, such as ids that could not be taken, as well as a
    // child that died without an answer.
    if (!packed.ok()) {
        ProcessResult r;
        r.startError = packed.error;
        return r;
    }
    return unpackResult(packed.value);
}

// Only root with a path owned by someone else forks. In the other cases work runs in this process,
// so it must not count on isolation, nor on its changes to memory reaching the caller: from a
// child, only the string or the error comes back.
Result<std::string> runAsOwnerOfUserPath(const std::string& path,
                                         const std::function<Result<std::string>()>& work) {
    if (::geteuid() != 0)
        return work();
    auto owner = ownerOfUserPath(path);
    if (!owner.ok())
        return {"", wrapError("dono de " + path + " desconhecido", owner.error)};
    if (owner.value.uid == 0)
        return work();
    return runAsUser(owner.value, work);
}
