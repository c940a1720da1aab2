// Reading and writing whole buffers on a descriptor: a call that a signal interrupted is made again,
// and a short write goes on with the rest.
#pragma once
#include "comum/error.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <sys/types.h>

// 0, or the errno of the write that failed.
[[nodiscard]] int writeAll(int fd, std::string_view data);

// One read(2), made again while interrupted: the count, 0 at the end, -1 with errno set.
[[nodiscard]] ssize_t readSome(int fd, void* buffer, std::size_t size);

// Reads exactly `size` bytes at `offset` (pread, made again while interrupted or short); a file that ends
// first is the error "fim do arquivo".
Error readExactlyAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);

struct ReadAll {
    std::string data;
    int error = 0;          // the errno of the read that failed; what came before it is in `data`
    bool overLimit = false; // more than the limit was there: `data` holds the first `limit` bytes
};
// Reads up to the end, keeping at most `limit` bytes.
[[nodiscard]] ReadAll readAll(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Which side of a copy failed, and its errno (0: none).
struct CopyFailure {
    int error = 0;
    bool writing = false;

    explicit operator bool() const { return error != 0; }
};
// Copies from `from` to `to` up to the end of `from`.
[[nodiscard]] CopyFailure copyAll(int from, int to);
