#include "download.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

std::string partialDownloadPath(const std::string& destination) {
    return destination + ".tmp";
}

Error downloadWithProgress(const CancelToken& token, const std::string& url, const std::string& destination,
                           const DownloadProgress& progress, const DownloadCheck& check) {
    const std::string partial = partialDownloadPath(destination);
    UniqueFd file;
    int64_t total = -1;
    int64_t downloaded = 0;
    auto start = std::chrono::steady_clock::now();
    // libcurl hands the body over in pieces of at most 16 KiB: they are gathered into whole chunks, so
    // that each chunk is one write and one progress report.
    std::vector<char> chunk;
    chunk.reserve(downloadChunkSize);

    auto flush = [&]() -> Error {
        if (chunk.empty())
            return {};
        if (int e = writeAll(file.get(), std::string_view(chunk.data(), chunk.size())))
            return makeError(formatText("erro ao gravar %s: %s", partial.c_str(), errnoText(e).c_str()));
        downloaded += static_cast<int64_t>(chunk.size());
        chunk.clear();
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double speed = elapsed > 0 ? static_cast<double>(downloaded) / elapsed : 0;
        if (progress)
            progress(downloaded, total, speed);
        return {};
    };

    HttpStreamHandlers handlers;
    handlers.onResponse = [&](long status, long long contentLength) -> Error {
        if (status >= 400)
            return makeError(formatText("servidor retornou HTTP %ld", status));
        if (Error err = makeDirs(dirName(destination), 0755))
            return err;
        // The directory may be a user's and this program root: whatever sits in the partial file's place
        // (an earlier partial file, a link, a FIFO, a hard link to another file) is removed, and the
        // file is made anew, so nothing is ever written through it.
        ::unlink(partial.c_str());
        file.reset(::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!file)
            return makeError(formatText("open %s: %s", partial.c_str(), errnoText(errno).c_str()));
        total = contentLength;
        start = std::chrono::steady_clock::now();
        return {};
    };
    handlers.onData = [&](const char* data, size_t size) -> Error {
        if (!file)
            return makeError("resposta sem cabeçalho final");
        while (size > 0) {
            size_t take = std::min(size, static_cast<size_t>(downloadChunkSize) - chunk.size());
            chunk.insert(chunk.end(), data, data + take);
            data += take;
            size -= take;
            if (chunk.size() == static_cast<size_t>(downloadChunkSize)) {
                if (Error e = flush())
                    return e;
            }
        }
        return {};
    };

    Error err = httpStream(url, token, handlers);
    const bool opened = static_cast<bool>(file);
    // What arrived before an interruption stays in the partial file.
    if (opened && !token.isCancelled()) {
        if (Error e = flush(); e && !err)
            err = e;
    }
    if (token.isCancelled()) {
        file.reset();
        if (opened)
            ::unlink(partial.c_str());
        return makeError("download cancelado");
    }
    if (err)
        return err;
    if (!opened)
        return makeError("resposta sem corpo");
    if (check) {
        if (Error e = check(file.get())) {
            file.reset();
            ::unlink(partial.c_str());
            return e;
        }
    }
    if (::close(file.release()) != 0)
        return makeError(formatText("erro ao gravar %s: %s", partial.c_str(), errnoText(errno).c_str()));
    if (::rename(partial.c_str(), destination.c_str()) != 0)
        return makeError(
            formatText("rename %s %s: %s", partial.c_str(), destination.c_str(), errnoText(errno).c_str()));
    return {};
}
