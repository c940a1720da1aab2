// A temporary file or directory that this program made: removed on every way out, unless kept.
#pragma once
#include "comum/error.h"
#include "comum/fd.h"

#include <string>
#include <utility>

class TempPath {
  public:
    // How the path goes away: removePath for a file, removeTree for a directory, or the caller's own.
    using Remover = Error (*)(const std::string& path);

    TempPath() = default;
    TempPath(std::string path, Remover remover) : path_(std::move(path)), remover_(remover) {}
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    TempPath(TempPath&& o) noexcept : path_(std::exchange(o.path_, {})), remover_(o.remover_) {}
    TempPath& operator=(TempPath&& o) noexcept {
        if (this != &o) {
            remove();
            path_ = std::exchange(o.path_, {});
            remover_ = o.remover_;
        }
        return *this;
    }
    ~TempPath() { remove(); }

    const std::string& path() const { return path_; }
    explicit operator bool() const { return !path_.empty(); }
    // The path stays where it is and is no longer this owner's.
    std::string keep() { return std::exchange(path_, {}); }
    void remove() {
        if (!path_.empty() && remover_)
            (void)remover_(path_);
        path_.clear();
    }

  private:
    std::string path_;
    Remover remover_ = nullptr;
};

// "TMPDIR" when set and not empty, else "/tmp".
std::string temporaryDirectory();

struct TempFile {
    TempPath path;
    UniqueFd fd;
};
// A new file "<prefix>XXXXXX<suffix>" (the X's made unique) in the temporary directory, mode 0600.
Result<TempFile> makeTempFile(const std::string& prefix, const std::string& suffix = "");
// A new directory "<prefix>XXXXXX" in the temporary directory, mode 0700; removed with what it holds.
Result<TempPath> makeTempDir(const std::string& prefix);
