// Runs a check in a child process with a mount namespace of its own, so that a test can mount a small
// tmpfs or bind-mount a file without touching the machine's mounts. Root unshares the namespace
// directly; another user first enters a user namespace of its own.
#pragma once
#include "comum/fd.h"
#include "comum/fd_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace private_mounts {

inline bool writeProcFile(const char* path, const std::string& text) {
    UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
    return fd && writeAll(fd.get(), text) == 0;
}

inline std::string enter() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("unshare: ") + std::strerror(errno);
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare (usuário): ") + std::strerror(errno);
        if (!writeProcFile("/proc/self/setgroups", "deny") ||
            !writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
            return "mapas de ids do namespace";
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount private: ") + std::strerror(errno);
    return "";
}

} // namespace private_mounts

// Runs `check` in the child; its answer ("" when all held, else what failed) comes back. A child that
// cannot make its namespace answers why, so the test fails and says so instead of passing untested.
inline std::string inPrivateMounts(const std::function<std::string()>& check) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::string("pipe: ") + std::strerror(errno);
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    pid_t pid = ::fork();
    if (pid < 0)
        return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
        readEnd.reset();
        std::string answer = private_mounts::enter();
        if (answer.empty())
            answer = check();
        _exit(writeAll(writeEnd.get(), answer.empty() ? "ok" : answer) == 0 ? 0 : 1);
    }
    writeEnd.reset();
    std::string answer = readAll(readEnd.get()).data;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "o processo de teste terminou sem resposta";
    return answer == "ok" ? "" : answer;
}
