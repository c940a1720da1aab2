/*
 * Loops around read, pread and write that hide interrupted and partial calls from the caller.
 * readAll and copyAll take their input through readSome, and copyAll hands each block to writeAll
 * before it reads the next, so memory stays at one buffer whatever the length. Failures come back
 * as errno values, except in readExactlyAt, which returns an Error with text.
 */
#include "comum/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {
constexpr std::size_t bufferSize = 65536;
}

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// pread leaves the descriptor's own position alone, so this does not disturb sequential reads on
// the same descriptor. A `size` of 0 succeeds without reading.
Error readExactlyAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errnoError(errno);
        if (n == 0)
            return makeError("fim do arquivo");
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

ReadAll readAll(int fd, std::size_t limit) {
    ReadAll out;
    char buffer[bufferSize];
    while (true) {
        ssize_t n = readSome(fd, buffer, sizeof buffer);
        if (n < 0) {
            out.error = errno;
            return out;
        }
        if (n == 0)
            return out;
        // `data` never exceeds `limit`, so this cannot wrap. With limit 10 and 8 bytes held, room
        // is 2: a read of 5 keeps 2 and sets overLimit. A file of exactly 10 bytes ends on the
        // next read, with overLimit false.
        const std::size_t room = limit - out.data.size();
        if (static_cast<std::size_t>(n) > room) {
            out.data.append(buffer, room);
            out.overLimit = true;
            return out;
        }
        out.data.append(buffer, static_cast<std::size_t>(n));
    }
}

CopyFailure copyAll(int from, int to) {
    char buffer[bufferSize];
    while (true) {
        ssize_t n = readSome(from, buffer, sizeof buffer);
        if (n < 0)
            return {errno, false};
        if (n == 0)
            return {};
        if (int err = writeAll(to, std::string_view(buffer, static_cast<std::size_t>(n))))
            return {err, true};
    }
}
