/*
 * Copies the installer and its ".minisig" into a private directory, checks the copy and runs it
 * with the caller's options. runVerifiedInstaller makes the directory and hands it to
 * copyAndCheck, which opens both sources, copies them and verifies the result through the copy's
 * own descriptor. Errors travel back as Result values, and the first one ends the run with the
 * refused status before a process is started. Once the copy has passed, the child's own ending
 * decides the returned status.
 */
#include "update/verified_run.h"

#include "comum/error.h"
#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/files.h"
#include "comum/process.h"
#include "comum/text.h"
#include "comum/walk.h"
#include "minisign_verify.h"
#include "update/private_dir.h"
#include "update_signature.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An installer is tens of megabytes; a file far beyond that is not one.
constexpr off_t kInstallerSizeLimit = off_t(2) << 30;

// A user's path, opened for reading with no link followed in any component, and only when it is a
// regular file (non-blocking, so that a fifo at its name cannot hold root).
Result<UniqueFd> openUserFile(const std::string& path, off_t limit) {
    auto [fd, error] = openNoLinks(path, {.flags = O_RDONLY | O_NONBLOCK});
    if (error)
        return {UniqueFd(), wrapError("não foi possível abrir " + path, error)};
    // Type and size are read from the open descriptor, not from the path, so they describe the
    // very file that will be copied even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return {UniqueFd(), makeError(formatText("%s não é um arquivo comum", path.c_str()))};
    // A file of exactly the limit passes: 2147483648 bytes for an installer, 4096 for a signature.
    if (st.st_size > limit)
        return {UniqueFd(), makeError(formatText("%s é grande demais", path.c_str()))};
    return {std::move(fd), {}};
}

// `from` copied into a new file `name` of the private directory; the copy stays open for reading.
Result<UniqueFd> copyInto(const PrivateDir& dir, const std::string& name, int from, mode_t mode) {
    // O_EXCL turns an existing name into an error instead of overwriting it. O_RDWR is needed
    // because the check later reads the copy back through this same descriptor.
    UniqueFd to(::openat(dir.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!to)
        return {UniqueFd(), makeError(formatText("não foi possível criar %s/%s: %s", dir.path().c_str(),
                                                 name.c_str(), errnoText(errno).c_str()))};
    if (CopyFailure f = copyAll(from, to.get()))
        return {UniqueFd(), makeError(formatText("falha ao copiar para %s/%s: %s", dir.path().c_str(),
                                                 name.c_str(), errnoText(f.error).c_str()))};
    return {std::move(to), {}};
}

// Reads from offset 0 with pread, wherever the copying left the descriptor's position. The buffer
// holds one byte more than the limit so that an oversized file shows itself: 4096 bytes are
// accepted, a read of 4097 is refused. An empty file gives an empty text, which is left to the
// signature check.
Result<std::string> readCopy(int fd) {
    std::string text(signatureSizeLimit + 1, '\0');
    ssize_t got = ::pread(fd, text.data(), text.size(), 0);
    if (got < 0)
        return {"", makeError(formatText("erro ao ler a assinatura: %s", errnoText(errno).c_str()))};
    if (static_cast<size_t>(got) > signatureSizeLimit)
        return {"", makeError("arquivo de assinatura grande demais")};
    text.resize(static_cast<size_t>(got));
    return {text, {}};
}

struct CheckedCopy {
    std::string path; // in the private directory
    // The key that verifyInstallerSignature reports as the signer; it is printed before the run.
    std::string keyId;
};

Result<CheckedCopy> copyAndCheck(const PrivateDir& dir, const std::string& installer,
                                 std::string_view trustedKeys) {
    // The copy keeps the user's file name because the signature is checked against it:
    // "/home/ana/x.bin" is checked as "x.bin".
    const std::string name = baseName(installer);
    auto source = openUserFile(installer, kInstallerSizeLimit);
    if (!source.ok())
        return {{}, source.error};
    // Opened before anything is copied, so a missing signature is refused without first copying a
    // large installer.
    auto signatureSource = openUserFile(installer + ".minisig", static_cast<off_t>(signatureSizeLimit));
    if (!signatureSource.ok())
        return {{}, signatureSource.error};
    // The installer's copy needs the execute bit; the signature's copy below does not.
    auto copy = copyInto(dir, name, source.value.get(), 0700);
    if (!copy.ok())
        return {{}, copy.error};
    auto signatureCopy = copyInto(dir, name + ".minisig", signatureSource.value.get(), 0600);
    if (!signatureCopy.ok())
        return {{}, signatureCopy.error};
    auto signature = readCopy(signatureCopy.value.get());
    if (!signature.ok())
        return {{}, signature.error};
    auto signer = verifyInstallerSignature(copy.value.get(), signature.value, trustedKeys, name);
    if (!signer.ok())
        return {{}, signer.error};
    // Closed before it runs: a file open for writing cannot be executed.
    copy.value.reset();
    return {{joinPath(dir.path(), name), signer.value}, {}};
}

} // namespace

int runVerifiedInstaller(const VerifiedRun& run) {
    const std::vector<std::string>& args = run.args;
    if (args.empty()) {
        std::fprintf(stderr, "%sfalta o caminho do instalador\n", std::string(verifiedRunRefusal).c_str());
        return verifiedRunRefusedStatus;
    }
    // Declared at function level so that it stays in scope until the installer, which runs from
    // inside it, has ended.
    PrivateDir dir;
    Error err = dir.make(run.copyParent);
    Result<CheckedCopy> copy;
    if (!err) {
        copy = copyAndCheck(dir, args[0], run.trustedKeys);
        err = copy.error;
    }
    if (err) {
        std::fprintf(stderr, "%s%s\n", std::string(verifiedRunRefusal).c_str(), err.message.c_str());
        return verifiedRunRefusedStatus;
    }
    std::printf("assinatura verificada (chave %s): %s\n", copy.value.keyId.c_str(), args[0].c_str());
    // Flushed now, or the line could sit in the stdio buffer for as long as the installer runs.
    std::fflush(stdout);
    ProcessSpec procSpec;
    procSpec.argv = args;
    // Only the program is replaced and the options stay in place: {"/home/ana/x.bin", "--opt"}
    // runs as the private "x.bin" with "--opt".
    procSpec.argv[0] = copy.value.path;
    ProcessResult outcome = runProcess(procSpec);
    if (!outcome.started()) {
        std::fprintf(stderr, "não foi possível executar %s: %s\n", copy.value.path.c_str(),
                     outcome.startError.message.c_str());
        // The status shells use for a command that could not be run, distinct from the refused
        // status 77.
        return 127;
    }
    // An installer killed by signal 9 gives 137; one that exits with 3 gives 3.
    return outcome.signal != 0 ? 128 + outcome.signal : outcome.exitCode;
}
