// Acting for a user from a root process. Work on the user's files runs in a child process that has
// taken the user's ids, and paths are walked without following symbolic links, so that a link planted
// in a home directory cannot turn a root write into a write elsewhere and nothing there becomes root's.
#pragma once
#include "comum/error.h"
#include "comum/fd.h"
#include "comum/process.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct UserIds {
    std::string name;
    std::string home; // as the password database gives it
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups, the primary one included
};

// The user's ids from the password and group databases (getpwnam, getgrouplist).
Result<UserIds> lookupUserIds(const std::string& name);

// The ids of the account `uid`; an id without a password entry stands alone, with `gid` as its only
// group, so that a file's owner can always be taken.
UserIds userIdsOfUid(uid_t uid, gid_t gid);

// The account a file below a home belongs to: the owner of $HOME when `path` lies below it, otherwise
// the owner of the nearest existing directory entry above `path` (a link counts as its own owner).
Result<UserIds> ownerOfUserPath(const std::string& path);

// Runs `work` as the owner of the home that holds `path` (ownerOfUserPath) when this process is root
// and that owner is not; otherwise runs it here.
Result<std::string> runAsOwnerOfUserPath(const std::string& path,
                                         const std::function<Result<std::string>()>& work);

// How long work done as the user may take when the caller sets no limit of its own: the user can stop
// that child (it runs with the user's ids), and root must not wait for it for ever.
inline constexpr std::chrono::seconds kUserWorkTimeLimit{120};

// Runs `work` in a child process that has dropped to the user's groups, gid and uid (in that order) and
// hands back what it returned. When the ids cannot be taken, `work` does not run and the result is an
// error. The caller waits for the child, at most `timeLimit`: then the child's process group is killed
// and the result is an error that says so. The child never returns into the caller's code.
Result<std::string> runAsUser(const UserIds& ids, const std::function<Result<std::string>()>& work,
                              std::chrono::milliseconds timeLimit = kUserWorkTimeLimit);

// A program that root runs on a user's behalf: no login shell (nothing of the user's start-up files runs),
// no input, output discarded or captured, and a time limit after which it and what it started end.
struct UserProgram {
    std::vector<std::string> argv;
    bool captureOutput = false;
    std::chrono::milliseconds timeLimit{0};
};

// Runs the program in a child that has taken the user's ids, in the caller's environment with the
// user's HOME, USER and LOGNAME (and without the caller's XDG_* directories, which name root's files).
// A child that could not take the ids runs nothing and comes back as a start error.
ProcessResult runProgramAsUser(const UserIds& ids, const UserProgram& program);

// Paths below a user's home are opened with openBelow (comum/walk.h) and written with replaceFile
// (comum/durable_write.h), with `asUser` for a root process.
