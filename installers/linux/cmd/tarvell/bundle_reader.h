// Reads the bundle as a stream: a Zstandard decoder feeding a tar reader, one entry at a time.
#pragma once
#include "comum/error.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>

enum class EntryKind { Directory, File, Symlink, Other };

struct BundleEntry {
    std::string name; // as stored ("./lib/x.jar")
    EntryKind kind = EntryKind::Other;
    mode_t perm = 0; // permission bits
    std::string linkTarget;
    long long size = 0;
};

struct BundleReaderState;

// Release: the bytes are a read-only file mapping (the program's own bundle), whose pages may be dropped
// once decoded. Keep: any other memory.
enum class InputPages { Keep, Release };

class BundleReader {
  public:
    // Sets up the decoder over the bytes; on failure `error()` tells why.
    explicit BundleReader(std::span<const unsigned char> bytes, InputPages pages = InputPages::Keep);
    ~BundleReader();
    BundleReader(const BundleReader&) = delete;
    BundleReader& operator=(const BundleReader&) = delete;

    const Error& openError() const;

    enum class Step { Entry, End, Failed };
    // Moves to the next entry; on Failed, `stepError` holds the reader's message. End comes only after
    // the whole stream was decoded and its checksum verified.
    Step next(BundleEntry& entry, Error& stepError);
    // Copies the current entry's content to the descriptor.
    Error copyDataTo(int fd);
    // Reads past the current entry's content.
    Error skipData();

  private:
    std::unique_ptr<BundleReaderState> state_;
};

// The size of the unpacked archive, the sum of what the headers of its frames record (a frame compressed
// from a pipe records nothing: the size is then unknown): at least this much is written when the bundle is
// unpacked.
std::optional<unsigned long long> tamanhoDescompactado(std::span<const unsigned char> bytes);
