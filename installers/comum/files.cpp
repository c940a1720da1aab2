/*
 * Path text handling and small file-system queries and changes. The path functions work on the
 * text alone, and joinPath, dirName and makeDirs pass through cleanPath, so they agree on one form
 * without a trailing slash except for the root. File reads go through readFileLimited to readAll,
 * and listings by path go through listDirectoryAt. Failures of reads, listings and changes come
 * back as an Error that names the operation and the path, while the yes-or-no queries report any
 * failure as false.
 */
#include "comum/files.h"

#include "comum/fd.h"
#include "comum/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Purely lexical: "a/.." becomes "." even if `a` is a link to somewhere else. An empty path also
// gives ".".
std::string cleanPath(std::string_view path) {
    if (path.empty())
        return ".";
    bool rooted = path[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view seg = path.substr(i, j - i);
        if (seg.empty() || seg == ".") {
            // skip
        } else if (seg == "..") {
            // A ".." cancels the last real name. With none left, a relative path keeps it and a
            // rooted one drops it: "a/../../b" gives "../b", "/a/../../b" gives "/b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(seg);
        } else {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k > 0)
            out += '/';
        out += parts[k];
    }
    if (out.empty())
        return ".";
    return out;
}

// `b` is placed under `a` even when it starts with a slash: "/a" and "/b" give "/a/b". A ".." in
// `b` can still climb out: "/a" and "../b" give "/b".
std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty())
        return cleanPath(b);
    if (b.empty())
        return cleanPath(a);
    return cleanPath(std::string(a) + "/" + std::string(b));
}

std::string baseName(std::string_view path) {
    // Stops at one character so that "//" ends as "/" and not as an empty path; "a/b//" gives "b".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty())
        return ".";
    if (path == "/")
        return "/";
    size_t pos = path.rfind('/');
    return std::string(pos == std::string_view::npos ? path : path.substr(pos + 1));
}

std::string dirName(std::string_view path) {
    size_t pos = path.rfind('/');
    if (pos == std::string_view::npos)
        return ".";
    // The slash is kept in the cut so that "/a" gives "/"; without it the empty rest would become
    // ".". A trailing slash counts as a separator: "a/b/" gives "a/b".
    return cleanPath(path.substr(0, pos + 1));
}

// False also when stat fails for another reason, such as a directory that may not be searched, and
// for a link whose target is missing.
bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool pathExistsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// On failure the value is empty, even if part of the file was read, and `truncated` is false.
Result<std::string> readFileLimited(const std::string& path, size_t limit, bool& truncated) {
    truncated = false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return {"", makeError("open " + path + ": " + errnoText(errno))};
    ReadAll read = readAll(fd.get(), limit);
    if (read.error)
        return {"", makeError("read " + path + ": " + errnoText(read.error))};
    truncated = read.overLimit;
    return {std::move(read.data), {}};
}

Result<std::string> readFile(const std::string& path) {
    bool truncated = false;
    // The largest size_t as the limit, so in practice nothing is cut and `truncated` needs no
    // look.
    return readFileLimited(path, static_cast<size_t>(-1), truncated);
}

Error makeDirs(const std::string& path, mode_t mode) {
    std::string p = cleanPath(path);
    if (isDirectory(p))
        return {};
    std::string parent = dirName(p);
    // dirName returns "/" for "/" and "." for ".", so the comparison ends the recursion there.
    if (parent != p && !isDirectory(parent)) {
        if (Error e = makeDirs(parent, mode))
            return e;
    }
    if (::mkdir(p.c_str(), mode) != 0) {
        int err = errno;
        // Another process may have made the directory since the check above; that counts as done.
        // A file at the name is still an error.
        if (err == EEXIST && isDirectory(p))
            return {};
        return makeError("mkdir " + p + ": " + errnoText(err));
    }
    return {};
}

Result<std::vector<std::string>> listDirectoryAt(int dirFd, const std::string& shownPath) {
    // A fresh open of the same directory: fdopendir takes over its descriptor, and a duplicate would share
    // the caller's position (a second listing would find nothing). Works on an O_PATH descriptor too.
    UniqueFd copy(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = copy ? ::fdopendir(copy.get()) : nullptr;
    if (!d)
        return {{}, makeError("open " + shownPath + ": " + errnoText(errno))};
    // The DIR owns the descriptor from here and closedir closes it; keeping it in `copy` too would
    // close it twice.
    copy.release();
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    // Saved before closedir, which may change errno.
    int err = errno;
    ::closedir(d);
    if (err != 0)
        return {{}, makeError("readdir " + shownPath + ": " + errnoText(err))};
    std::sort(names.begin(), names.end());
    return {std::move(names), {}};
}

Result<std::vector<std::string>> listDirectory(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return {{}, makeError("open " + path + ": " + errnoText(errno))};
    return listDirectoryAt(fd.get(), path);
}

Error removePath(const std::string& path) {
    if (::unlink(path.c_str()) == 0)
        return {};
    int err = errno;
    // unlink refuses a directory with EISDIR on Linux and EPERM under POSIX, so rmdir is tried
    // next. If that fails too, its cause is the one reported, for example a directory that is not
    // empty.
    if (err == EISDIR || err == EPERM) {
        if (::rmdir(path.c_str()) == 0)
            return {};
        err = errno;
    }
    return makeError("remove " + path + ": " + errnoText(err));
}

// An empty HOME counts as unset. The result is empty when the password database has no entry
// either, so callers must expect that.
std::string homeDirectory() {
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "";
}
