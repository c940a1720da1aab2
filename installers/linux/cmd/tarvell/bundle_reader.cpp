#include "bundle_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zstd.h>

struct BundleReaderState {
    std::span<const unsigned char> input;
    ZSTD_DStream* zstd = nullptr;
    ZSTD_inBuffer in{};
    std::vector<unsigned char> out;
    size_t lastResult = 0; // 0 once a frame was completely decoded
    bool producedAny = false;
    archive* ar = nullptr;
    Error openError;
};

namespace {

la_ssize_t readCallback(archive* a, void* data, const void** buffer) {
    auto* st = static_cast<BundleReaderState*>(data);
    while (true) {
        if (st->in.pos >= st->in.size) {
            if (st->lastResult != 0) {
                archive_set_error(a, EIO, "zstd: fim inesperado dos dados comprimidos (unexpected EOF)");
                return -1;
            }
            return 0;
        }
        ZSTD_outBuffer out{st->out.data(), st->out.size(), 0};
        size_t r = ZSTD_decompressStream(st->zstd, &out, &st->in);
        if (ZSTD_isError(r)) {
            archive_set_error(a, EIO, "zstd: %s", ZSTD_getErrorName(r));
            return -1;
        }
        st->lastResult = r;
        if (out.pos > 0) {
            *buffer = st->out.data();
            st->producedAny = true;
            return static_cast<la_ssize_t>(out.pos);
        }
    }
}

} // namespace

BundleReader::BundleReader(std::span<const unsigned char> bytes) : state_(std::make_unique<BundleReaderState>()) {
    auto& st = *state_;
    st.input = bytes;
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
    st.out.resize(ZSTD_DStreamOutSize() * 4);
    st.lastResult = 1; // nothing decoded yet: an empty input is a truncated stream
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
        st.openError = makeError(msg ? msg : "tar: falha ao abrir");
    }
}

BundleReader::~BundleReader() {
    if (state_->ar)
        archive_read_free(state_->ar);
    if (state_->zstd)
        ZSTD_freeDStream(state_->zstd);
}

const Error& BundleReader::openError() const { return state_->openError; }

BundleReader::Step BundleReader::next(BundleEntry& entry, Error& stepError) {
    archive_entry* e = nullptr;
    int r = archive_read_next_header(state_->ar, &e);
    if (r == ARCHIVE_EOF)
        return Step::End;
    if (r < ARCHIVE_WARN) {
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
        if (r < ARCHIVE_WARN) {
            const char* msg = archive_error_string(state_->ar);
            return makeError(msg ? msg : "erro ao ler dados");
        }
        if (offset > written) { // a hole in a sparse entry
            if (::lseek(fd, offset - written, SEEK_CUR) < 0)
                return errnoError(errno);
            written = offset;
        }
        const char* p = static_cast<const char*>(block);
        size_t left = size;
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errnoError(errno);
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
        written += static_cast<la_int64_t>(size);
    }
}

Error BundleReader::skipData() {
    if (archive_read_data_skip(state_->ar) < ARCHIVE_WARN) {
        const char* msg = archive_error_string(state_->ar);
        return makeError(msg ? msg : "erro ao ler dados");
    }
    return {};
}
