#include "bundle_reader.h"

#include "comum/fd_io.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zstd.h>

// The decoder runs on a thread of its own and hands the tar reader its output in buffers, so that
// decoding the next part overlaps with writing the files of the last (as `zstd -dc | tar -x` does with
// two processes).
struct DecodedQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<unsigned char>> ready;  // decoded, in order
    std::vector<std::vector<unsigned char>> spare; // empty buffers for the decoder
    bool finished = false;                         // the decoder reached the end of the input or failed
    bool stop = false;                             // the reader is going away
    Error failure;                                 // why the decoder stopped early, or the end is damaged
};

struct BundleReaderState {
    std::span<const unsigned char> input;
    ZSTD_DStream* zstd = nullptr;
    ZSTD_inBuffer in{};
    size_t lastResult = 0; // 0 once a frame was completely decoded
    bool releasePages = false;
    uintptr_t releasedUpTo = 0; // input pages below this address were handed back
    DecodedQueue queue;
    std::vector<unsigned char> current; // the buffer that the tar reader is reading
    std::thread decoder;
    archive* ar = nullptr;
    Error openError;
    Error firstReadError; // the tar reader reads ahead when it opens: what went wrong there is a read error
};

namespace {

// Only OK and WARN carry a usable result; RETRY (a damaged header, for one) is a failure as much as
// FAILED and FATAL are.
bool usable(int status) {
    return status == ARCHIVE_OK || status == ARCHIVE_WARN;
}

// Zstandard's frames: one that holds data starts with this magic; the skippable ones (the bundle's version)
// with others, and the decoder passes over them.
constexpr uint32_t kFrameMagic = 0xfd2fb528;
constexpr unsigned char kChecksumFlag = 0x04; // in the frame header descriptor

uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Every frame of the bundle that holds data must carry a content checksum: without one, a damage inside a
// block that still decodes would go unseen. Checked on the header of the frame that starts at `at`.
Error requireChecksum(std::span<const unsigned char> bytes, size_t at) {
    auto frame = bytes.subspan(at);
    if (frame.size() < 5 || le32(frame.data()) != kFrameMagic)
        return {}; // a skippable frame, passed over, or not Zstandard at all: the decoder says so
    if ((frame[4] & kChecksumFlag) == 0)
        return makeError("zstd: o bundle não tem soma de verificação (content checksum)");
    return {};
}

// Pages of input are handed back in steps of this size.
constexpr uintptr_t kReleaseStep = 4 << 20;

// The bundle is read once, front to back: input pages already decoded are dropped from the process
// (they stay in the page cache), so its resident size does not grow with the bundle. Only for file
// mappings that are never written, where dropping a page just means reading it again if touched.
void releaseDecodedInput(BundleReaderState& st) {
    if (!st.releasePages)
        return;
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    uintptr_t base = reinterpret_cast<uintptr_t>(st.input.data());
    uintptr_t from = std::max((base + page - 1) & ~(page - 1), st.releasedUpTo);
    uintptr_t to = (base + st.in.pos) & ~(page - 1);
    if (to <= from || to - from < kReleaseStep)
        return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    st.releasedUpTo = to;
}

// The bundle is a sequence of frames (one for each group of entries): a new one starts wherever the last
// was completely decoded.
Error checkFrameStart(const BundleReaderState& st) {
    if (st.lastResult != 0 && st.in.pos != 0)
        return {};
    return requireChecksum(st.input, st.in.pos);
}

// Buffers in flight between the decoder and the tar reader, and the size of each.
constexpr size_t kQueuedBuffers = 4;

// Decodes the whole input, frame after frame, to its end: past the end of the archive too (the padding
// of the last record and the frame's checksum), so that damage there is reported as well.
Error decodeAll(BundleReaderState& st) {
    DecodedQueue& q = st.queue;
    while (st.in.pos < st.in.size) {
        if (Error e = checkFrameStart(st))
            return e;
        std::vector<unsigned char> buffer;
        {
            std::unique_lock guard(q.lock);
            q.changed.wait(guard, [&] { return q.stop || !q.spare.empty(); });
            if (q.stop)
                return {};
            buffer = std::move(q.spare.back());
            q.spare.pop_back();
        }
        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        size_t r = ZSTD_decompressStream(st.zstd, &out, &st.in);
        if (ZSTD_isError(r))
            return makeError(std::string("zstd: ") + ZSTD_getErrorName(r));
        st.lastResult = r;
        releaseDecodedInput(st);
        std::lock_guard guard(q.lock);
        if (out.pos > 0) {
            buffer.resize(out.pos);
            q.ready.push_back(std::move(buffer));
        } else {
            q.spare.push_back(std::move(buffer));
        }
        q.changed.notify_all();
    }
    if (st.lastResult != 0)
        return makeError("zstd: fim inesperado dos dados comprimidos (unexpected EOF)");
    return {};
}

void runDecoder(BundleReaderState& st) {
    Error e = decodeAll(st);
    std::lock_guard guard(st.queue.lock);
    st.queue.failure = e;
    st.queue.finished = true;
    st.queue.changed.notify_all();
}

// The next decoded buffer, in `st.current` (the one read before goes back to the decoder); false at
// the end of the decoded data, whether complete or cut short (`queue.failure` tells).
bool takeDecoded(BundleReaderState& st) {
    DecodedQueue& q = st.queue;
    std::unique_lock guard(q.lock);
    if (st.current.capacity() > 0) {
        st.current.resize(st.current.capacity());
        q.spare.push_back(std::move(st.current));
        q.changed.notify_all();
    }
    q.changed.wait(guard, [&] { return q.finished || !q.ready.empty(); });
    if (q.ready.empty())
        return false;
    st.current = std::move(q.ready.front());
    q.ready.pop_front();
    return true;
}

// After the end of the archive: what is left is decoded too, and its errors are the stream's.
Error finishStream(BundleReaderState& st) {
    while (takeDecoded(st)) {
    }
    std::lock_guard guard(st.queue.lock);
    return st.queue.failure;
}

la_ssize_t readCallback(archive* a, void* data, const void** buffer) {
    auto* st = static_cast<BundleReaderState*>(data);
    if (takeDecoded(*st)) {
        *buffer = st->current.data();
        return static_cast<la_ssize_t>(st->current.size());
    }
    std::lock_guard guard(st->queue.lock);
    if (st->queue.failure) {
        archive_set_error(a, EIO, "%s", st->queue.failure.message.c_str());
        return -1;
    }
    return 0;
}

} // namespace

BundleReader::BundleReader(std::span<const unsigned char> bytes, InputPages pages)
    : state_(std::make_unique<BundleReaderState>()) {
    auto& st = *state_;
    st.input = bytes;
    st.releasePages = pages == InputPages::Release;
    st.zstd = ZSTD_createDStream();
    if (!st.zstd) {
        st.openError = makeError("zstd: não foi possível criar o decodificador");
        return;
    }
    size_t r = ZSTD_initDStream(st.zstd);
    if (ZSTD_isError(r)) {
        st.openError = makeError(std::string("zstd: ") + ZSTD_getErrorName(r));
        return;
    }
    st.in = ZSTD_inBuffer{bytes.data(), bytes.size(), 0};
    st.lastResult = 1; // nothing decoded yet: an empty input is a truncated stream
    for (size_t i = 0; i < kQueuedBuffers; ++i)
        st.queue.spare.emplace_back(ZSTD_DStreamOutSize() * 4);
    try {
        st.decoder = std::thread(runDecoder, std::ref(st));
    } catch (const std::system_error& e) {
        st.openError = makeError(std::string("zstd: não foi possível iniciar o decodificador: ") + e.what());
        return;
    }
    st.ar = archive_read_new();
    if (!st.ar) {
        st.openError = makeError("tar: não foi possível criar o leitor");
        return;
    }
    archive_read_support_format_tar(st.ar);
    archive_read_support_format_gnutar(st.ar);
    archive_read_support_filter_none(st.ar);
    if (archive_read_open(st.ar, &st, nullptr, readCallback, nullptr) != ARCHIVE_OK) {
        const char* msg = archive_error_string(st.ar);
        st.firstReadError = makeError(msg ? msg : "tar: falha ao abrir");
    }
}

BundleReader::~BundleReader() {
    if (state_->decoder.joinable()) {
        {
            std::lock_guard guard(state_->queue.lock);
            state_->queue.stop = true;
            state_->queue.changed.notify_all();
        }
        state_->decoder.join();
    }
    if (state_->ar)
        archive_read_free(state_->ar);
    if (state_->zstd)
        ZSTD_freeDStream(state_->zstd);
}

const Error& BundleReader::openError() const {
    return state_->openError;
}

BundleReader::Step BundleReader::next(BundleEntry& entry, Error& stepError) {
    if (state_->firstReadError) {
        stepError = state_->firstReadError;
        return Step::Failed;
    }
    archive_entry* e = nullptr;
    int r = archive_read_next_header(state_->ar, &e);
    if (r == ARCHIVE_EOF) {
        if (Error err = finishStream(*state_)) {
            stepError = err;
            return Step::Failed;
        }
        return Step::End;
    }
    if (!usable(r)) {
        const char* msg = archive_error_string(state_->ar);
        stepError = makeError(msg ? msg : "erro desconhecido");
        return Step::Failed;
    }
    entry = BundleEntry{};
    const char* name = archive_entry_pathname(e);
    entry.name = name ? name : "";
    entry.perm = archive_entry_perm(e) & 07777;
    entry.size = archive_entry_size(e);
    switch (archive_entry_filetype(e)) {
    case AE_IFDIR:
        entry.kind = EntryKind::Directory;
        break;
    case AE_IFREG:
        entry.kind = archive_entry_hardlink(e) ? EntryKind::Other : EntryKind::File;
        break;
    case AE_IFLNK: {
        entry.kind = EntryKind::Symlink;
        const char* t = archive_entry_symlink(e);
        entry.linkTarget = t ? t : "";
        break;
    }
    default:
        entry.kind = EntryKind::Other;
    }
    return Step::Entry;
}

Error BundleReader::copyDataTo(int fd) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    while (true) {
        int r = archive_read_data_block(state_->ar, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return {};
        if (!usable(r)) {
            const char* msg = archive_error_string(state_->ar);
            return makeError(msg ? msg : "erro ao ler dados");
        }
        if (offset > written) { // a hole in a sparse entry
            if (::lseek(fd, offset - written, SEEK_CUR) < 0)
                return errnoError(errno);
            written = offset;
        }
        if (int err = writeAll(fd, std::string_view(static_cast<const char*>(block), size)))
            return errnoError(err);
        written += static_cast<la_int64_t>(size);
    }
}

Error BundleReader::skipData() {
    if (!usable(archive_read_data_skip(state_->ar))) {
        const char* msg = archive_error_string(state_->ar);
        return makeError(msg ? msg : "erro ao ler dados");
    }
    return {};
}

std::optional<unsigned long long> tamanhoDescompactado(std::span<const unsigned char> bytes) {
    // The sum over every frame (skippable ones, which ZSTD_findFrameCompressedSize also measures, hold
    // nothing); one frame without its size recorded makes the whole unknown.
    unsigned long long total = 0;
    while (!bytes.empty()) {
        const size_t length = ZSTD_findFrameCompressedSize(bytes.data(), bytes.size());
        if (ZSTD_isError(length))
            return std::nullopt;
        if (bytes.size() >= 4 && le32(bytes.data()) == kFrameMagic) {
            const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), length);
            if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
                return std::nullopt;
            total += size;
        }
        bytes = bytes.subspan(length);
    }
    return total;
}
