// A test's own scratch directory: made fresh, and removed with what it holds when its owner goes.
#pragma once
#include "comum/files.h"
#include "comum/temp_path.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

class ScratchDir {
  public:
    // None yet: for a suite's shared directory, made in SetUpTestSuite.
    ScratchDir() = default;
    // "/tmp/<prefix>XXXXXX" with `mode` (0700 unless another user must enter it). Always below /tmp,
    // not TMPDIR: some tests point TMPDIR into their own scratch directory. Throws when the directory
    // cannot be made, so that the test fails with the cause before it uses a path that is not there.
    explicit ScratchDir(const std::string& prefix, mode_t mode = kPrivateMode) {
        std::string path = "/tmp/" + prefix + "XXXXXX";
        if (!::mkdtemp(path.data()))
            throw std::runtime_error("diretório de teste " + path + ": " + errnoError(errno).message);
        dir_ = TempPath(path, removeTree);
        if (mode != kPrivateMode && ::chmod(dir_.path().c_str(), mode) != 0)
            throw std::runtime_error("diretório de teste " + dir_.path() + ": " + errnoError(errno).message);
    }

    const std::string& path() const { return dir_.path(); }
    // Removes it now, for a test that checks the removal.
    Error remove() {
        const std::string path = dir_.keep();
        return path.empty() ? Error{} : removeTree(path);
    }

    static constexpr mode_t kPrivateMode = 0700; // what mkdtemp makes

  private:
    TempPath dir_;
};
