#include "bundle.h"

#include "bundle_data.h"
#include "bundle_reader.h"
#include "comum/durable_write.h"
#include "comum/fd.h"
#include "comum/files.h"
#include "tree_sync.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Error extractFile(BundleReader& reader, const BundleEntry& e, const std::string& dest) {
    if (Error err = makeDirs(dirName(dest), 0755))
        return err;
    (void)removePath(dest); // a running program is replaced, not rewritten; an empty directory goes too
    UniqueFd fd(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, e.perm & 0777));
    if (!fd)
        return makeError("open " + dest + ": " + errnoText(errno));
    if (Error err = reader.copyDataTo(fd.get()))
        return err;
    // The file's data starts on its way to the disk now, while the next ones are unpacked: the fsync of
    // the whole tree before the switch then mostly finds it written.
    if (sincroniaEscolhida() != Sincronia::Nenhuma)
        (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd.release()) != 0)
        return makeError("close " + dest + ": " + errnoText(errno));
    return {};
}

Error extractSymlink(const BundleEntry& e, const std::string& dest) {
    (void)removePath(dest);
    if (::symlink(e.linkTarget.c_str(), dest.c_str()) != 0) {
        int err = errno;
        if (err == EEXIST)
            return {};
        return makeError("symlink " + e.linkTarget + " " + dest + ": " + errnoText(err));
    }
    return {};
}

Error extractDirectory(const BundleEntry& e, const std::string& dest) {
    bool existed = isDirectory(dest);
    mode_t mode = (e.perm & 0777) | 0755;
    if (Error err = makeDirs(dest, mode))
        return err;
    if (!existed)
        ::chmod(dest.c_str(), mode); // the stored mode, whatever the file-creation mask
    return {};
}

} // namespace

Error extrairBundleDe(std::span<const unsigned char> bytes, const std::string& target, InputPages pages) {
    BundleReader reader(bytes, pages);
    if (reader.openError())
        return wrapError("erro ao abrir bundle", reader.openError());
    long count = 0;
    while (true) {
        BundleEntry e;
        Error stepError;
        auto step = reader.next(e, stepError);
        if (step == BundleReader::Step::End) {
            if (count > 0)
                std::fprintf(stderr, "\r  %ld arquivos extraídos.      \n", count);
            return {};
        }
        if (step == BundleReader::Step::Failed)
            return wrapError("erro ao ler bundle", stepError);

        // Every name is cleaned as an absolute path first, so nothing can climb out of the target.
        std::string dest = joinPath(target, cleanPath("/" + e.name));
        Error err;
        switch (e.kind) {
        case EntryKind::File:
            err = extractFile(reader, e, dest);
            break;
        case EntryKind::Symlink:
            err = extractSymlink(e, dest);
            break;
        case EntryKind::Directory:
            err = extractDirectory(e, dest);
            break;
        case EntryKind::Other:
            break;
        }
        if (err)
            return err;
        ++count;
        if (count % 50 == 0)
            std::fprintf(stderr, "\r  %ld arquivos extraídos...", count);
    }
}

Error extrairBundle(const std::string& target) {
    return extrairBundleDe(bundleBytes(), target, InputPages::Release);
}

Error copiador(const std::string& source, const std::string& destination) {
    auto content = readFile(source);
    if (!content.ok())
        return content.error;
    return writeFile(destination, content.value, 0644);
}
