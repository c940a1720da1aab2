// Running outside programs with argument vectors, never through a shell.
#pragma once
#include "comum/error.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The full path of a program found on PATH, or "" when it is not there. A name with a "/" is
// returned as it is when it names an executable file.
std::string findInPath(const std::string& name);
bool onPath(const std::string& name);

enum class Stream {
    Inherit, // the caller's own stream
    Null,    // /dev/null
    Capture, // collected into the result
    Tee,     // collected and also copied to the caller's own stream
};

struct ProcessSpec {
    std::vector<std::string> argv;               // argv[0] is looked up on PATH unless it holds a "/"
    std::optional<std::vector<std::string>> env; // NAME=value entries; unset: the caller's environment
    Stream in = Stream::Inherit;                 // Inherit or Null
    Stream out = Stream::Inherit;
    Stream err = Stream::Inherit;
    bool mergeOutput = false; // captured standard output and error go into one buffer, in arrival order
    std::string cwd;          // empty: the caller's
    // Called about every 100 ms while `runProcess` collects captured output, so that a window keeps
    // drawing and its progress bar keeps moving during a long command.
    std::function<void()> whileWaiting;
    // Unset: wait as long as the program runs. Set: the program runs in a process group of its own, and
    // when the limit passes that whole group is killed and the result says so (`timedOut`).
    std::optional<std::chrono::milliseconds> timeLimit;
};

struct ProcessResult {
    Error startError;  // the program could not be started at all
    int exitCode = -1; // -1 when ended by a signal
    int signal = 0;
    std::string out; // captured standard output (both streams with mergeOutput)
    std::string err; // captured standard error
    bool timedOut = false;

    bool started() const { return !startError; }
    bool success() const { return started() && !timedOut && exitCode == 0; }
    // "exit status N", "signal: NAME" or the time limit, as a process failure is described in messages.
    std::string describe() const;
};

// Runs the program and waits for it.
ProcessResult runProcess(const ProcessSpec& procSpec);

// Starts the program and does not wait for it; returns its pid.
Result<pid_t> startProcess(const ProcessSpec& procSpec);

// Waits for a started process.
ProcessResult waitProcess(pid_t pid);

// Waiting with a limit on a child that is not a program (a fork that runs a function): each is false
// when `deadline` passed first.
// Reads `fd` up to its end, appending to `data` (a read error ends it as the end does).
bool readToEndBefore(int fd, std::string& data, std::chrono::steady_clock::time_point deadline);
// Waits until `pid` has ended; it stays to be reaped.
bool endsBefore(pid_t pid, std::chrono::steady_clock::time_point deadline);

// The running executable's absolute path, links resolved.
Result<std::string> executablePath();

// The caller's environment as NAME=value entries.
std::vector<std::string> currentEnvironment();
// The same without the variables named, for a caller that sets them itself.
std::vector<std::string> environmentWithout(std::initializer_list<std::string_view> names);
