/*
 * Checks that a file, read through an open descriptor, was signed in minisign's format by one of
 * the given public keys. verifyInstallerSignature parses the key list and the signature text,
 * picks the key by its id, and has the file's hash and then the trusted comment verified with
 * libsodium. Just after that does it look in the comment for the expected file name, since the
 * comment proves nothing until its own signature holds. The first step that fails ends the check
 * and its error is returned to the caller.
 */
#include "minisign_verify.h"

#include "comum/fd.h"
#include "comum/fd_io.h"
#include "comum/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>
#include <vector>

namespace {

// Each line is read the way minisign reads it: at most `limit - 1` bytes up to and including the
// line end, the text ending at a NUL byte, and everything from the first "\r" or "\n" cut off.
// Lines 1 to 3 must end inside that limit; the last line need not end at all.
constexpr size_t untrustedCommentLimit = 1024;
// The 100 characters encode 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
// signature. With both line end bytes that makes 102, which is the limit less one.
constexpr size_t signatureLineLimit = 103; // 100 base64 characters and "\r\n"
constexpr size_t trustedCommentLimit = 8192;
constexpr std::string_view untrustedPrefix = "untrusted comment: ";
// The blank at the end belongs to the prefix: it is cut off with it, and the signed comment starts
// right after it.
constexpr std::string_view trustedPrefix = "trusted comment: ";

// `present` is false when no bytes were left, which tells a missing line from an empty one.
struct Line {
    bool present = false;
    bool ended = false; // a "\n" came before the limit and before any NUL byte
    std::string text;
};

// Reads one line from `pos` and moves `pos` past the bytes taken. The rest of a line that is too
// long would come back as the next line, so callers must check `ended` before they read on.
Line readLine(std::string_view data, size_t& pos, size_t limit) {
    Line line;
    if (pos >= data.size())
        return line;
    line.present = true;
    size_t end = pos;
    while (end < data.size() && end - pos < limit - 1) {
        if (data[end++] == '\n')
            break;
    }
    std::string_view chunk = data.substr(pos, end - pos);
    pos = end;
    // The cut at the NUL comes before the test for "\n": "ab\0c\n" becomes "ab" and counts as not
    // ended, while "abc\r\n" is ended and gives the text "abc".
    chunk = chunk.substr(0, chunk.find('\0'));
    line.ended = !chunk.empty() && chunk.back() == '\n';
    line.text = std::string(chunk.substr(0, chunk.find_first_of("\r\n")));
    return line;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // This covers "=" too, so padding anywhere but at the end makes decodeBase64 fail.
    return -1;
}

// Standard alphabet with padding; the unused low bits of the last character are ignored, as minisign
// ignores them. Exactly `size` bytes must come out.
bool decodeBase64(std::string_view text, unsigned char* out, size_t size) {
    if (text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        padding++;
    // Settles the output length before a byte is written, which keeps out[n++] inside the caller's
    // buffer. A 42-byte key needs 56 characters (14 * 3), the 74-byte signature 100 with one "="
    // (75 - 1), and a 64-byte signature 88 with two (66 - 2).
    if (text.size() / 4 * 3 - padding != size)
        return false;
    std::string_view digits = text.substr(0, text.size() - padding);
    unsigned int acc = 0;
    int bits = 0;
    size_t n = 0;
    // Characters add 6 bits and a byte leaves once 8 are there. For "QUI=" the values are 16, 20
    // and 8: after the second, 12 bits give 0x41 and leave 4; after the third, 10 bits give 0x42
    // and leave 2, which are dropped.
    for (char c : digits) {
        int v = base64Value(c);
        if (v < 0)
            return false;
        acc = (acc << 6) | static_cast<unsigned int>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[n++] = static_cast<unsigned char>(acc >> bits);
            // Keeps just the bits not yet written, so the accumulator stays small however long the
            // text is.
            acc &= (1u << bits) - 1;
        }
    }
    return n == size;
}

// A key list as the build writes it: blanks, line ends or ";" (a CMake list) between the keys.
std::vector<std::string> keyWords(std::string_view list) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < list.size()) {
        // Skips a whole run of separators, so "A; B;" gives "A" and "B" and no empty words; a list
        // of separators alone gives none.
        size_t start = list.find_first_not_of(" \t\r\n;", pos);
        if (start == std::string_view::npos)
            break;
        size_t end = list.find_first_of(" \t\r\n;", start);
        if (end == std::string_view::npos)
            end = list.size();
        words.emplace_back(list.substr(start, end - start));
        pos = end;
    }
    return words;
}

bool sodiumReady() {
    // sodium_init() returns 1 when the library is already set up, so calling this before each
    // check is fine; a negative result is the failure.
    return sodium_init() >= 0;
}

// The file is read from its start whatever its offset, so that the descriptor that wrote it can check it.
Result<std::array<unsigned char, 64>> hashDescriptor(int fd) {
    crypto_generichash_state state;
    // BLAKE2b without a key and with 64 bytes of output, the hash that minisign signs in its
    // prehashed format; another length would give a different hash.
    crypto_generichash_init(&state, nullptr, 0, 64);
    std::vector<unsigned char> buffer(1 << 16);
    for (off_t at = 0;;) {
        // pread() takes the offset as an argument and leaves the descriptor's own position alone.
        // `at` grows by the bytes really read, so short reads are fine, and an interrupted read is
        // repeated at the same place.
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {{}, makeError(formatText("erro ao ler o instalador: %s", errnoText(errno).c_str()))};
        if (got == 0)
            break;
        crypto_generichash_update(&state, buffer.data(), static_cast<size_t>(got));
        at += got;
    }
    std::array<unsigned char, 64> hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return {hash, {}};
}

} // namespace

Result<MinisignPublicKey> parseMinisignPublicKey(std::string_view base64) {
    // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, hence the
    // offsets 2 and 10 below.
    std::array<unsigned char, 42> raw{};
    if (!decodeBase64(base64, raw.data(), raw.size()))
        return {{}, makeError("chave pública minisign com base64 ou tamanho inválido")};
    // A public key carries "Ed" whichever signature format it is used with; the "ED" of prehashed
    // signatures belongs to signatures alone.
    if (raw[0] != 'E' || raw[1] != 'd')
        return {{}, makeError("chave pública minisign com algoritmo desconhecido")};
    MinisignPublicKey key;
    std::memcpy(key.keyId.data(), raw.data() + 2, key.keyId.size());
    std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
    return {key, {}};
}

// Takes the four lines in order through one shared `pos` and checks their form. No cryptography
// happens here: a parsed signature still has to go through verifyMinisignDescriptor.
Result<MinisignSignature> parseMinisignSignature(std::string_view text) {
    auto fail = [](const char* why) { return Result<MinisignSignature>{{}, makeError(why)}; };
    size_t pos = 0;
    Line untrusted = readLine(text, pos, untrustedCommentLimit);
    if (!untrusted.present)
        return fail("arquivo de assinatura vazio");
    if (!untrusted.ended)
        return fail("comentário não confiável longo demais ou sem fim de linha");
    // Apart from this prefix the first line is not used: its text is neither kept nor covered by a
    // signature.
    if (!untrusted.text.starts_with(untrustedPrefix))
        return fail("a primeira linha deve começar com \"untrusted comment: \"");

    Line sigLine = readLine(text, pos, signatureLineLimit);
    if (!sigLine.present)
        return fail("arquivo de assinatura incompleto: falta a linha da assinatura");
    if (!sigLine.ended)
        return fail("linha da assinatura longa demais ou sem fim de linha");
    std::array<unsigned char, 74> raw{};
    if (!decodeBase64(sigLine.text, raw.data(), raw.size()))
        return fail("linha da assinatura com base64 ou tamanho inválido");

    Line trusted = readLine(text, pos, trustedCommentLimit);
    if (!trusted.present)
        return fail("arquivo de assinatura incompleto: falta o comentário confiável");
    if (!trusted.ended)
        return fail("comentário confiável longo demais ou sem fim de linha");
    if (!trusted.text.starts_with(trustedPrefix))
        return fail("a terceira linha deve começar com \"trusted comment: \"");

    // This limit is larger than the whole text, so it cannot cut the line short; `ended` is not
    // tested because the file may stop without a line end.
    Line global = readLine(text, pos, text.size() + 2);
    if (!global.present)
        return fail("arquivo de assinatura incompleto: falta a assinatura do comentário confiável");
    MinisignSignature sig;
    if (!decodeBase64(global.text, sig.globalSignature.data(), sig.globalSignature.size()))
        return fail("assinatura do comentário confiável com base64 ou tamanho inválido");

    // "ED" means that the hash of the file was signed, "Ed" the file itself. Both parse, but
    // verifyMinisignDescriptor refuses the second.
    if (raw[0] == 'E' && raw[1] == 'D')
        sig.prehashed = true;
    else if (!(raw[0] == 'E' && raw[1] == 'd'))
        return fail("algoritmo de assinatura desconhecido");
    std::memcpy(sig.keyId.data(), raw.data() + 2, sig.keyId.size());
    std::memcpy(sig.signature.data(), raw.data() + 10, sig.signature.size());
    sig.trustedComment = trusted.text.substr(trustedPrefix.size());
    return {sig, {}};
}

std::string minisignKeyIdText(const std::array<unsigned char, 8>& keyId) {
    // minisign prints the id as a little-endian 64-bit number.
    std::string text;
    // Testing before the decrement lets the unsigned index run from 7 down to 0 and stop. Id bytes
    // 01 02 03 04 05 06 07 08 give "0807060504030201".
    for (size_t i = keyId.size(); i-- > 0;)
        text += formatText("%02X", keyId[i]);
    return text;
}

// An empty Error means that both signatures hold. The format and the key id are compared first, so
// a signature that cannot match costs no reading of the file.
Error verifyMinisignDescriptor(int fd, const MinisignSignature& signature, const MinisignPublicKey& key) {
    if (!sodiumReady())
        return makeError("não foi possível iniciar a biblioteca de criptografia");
    if (!signature.prehashed)
        return makeError("assinatura no formato antigo (sem pré-hash), que não é aceito");
    if (signature.keyId != key.keyId)
        return makeError(formatText("a assinatura é da chave %s, mas a chave pública do programa é %s",
                                    minisignKeyIdText(signature.keyId).c_str(),
                                    minisignKeyIdText(key.keyId).c_str()));
    auto hash = hashDescriptor(fd);
    if (!hash.ok())
        return hash.error;
    // The signed message is the 64-byte hash, not the file's contents.
    if (crypto_sign_verify_detached(signature.signature.data(), hash.value.data(), hash.value.size(),
                                    key.key.data()) != 0)
        return makeError("a assinatura não confere com o arquivo (arquivo alterado ou de outra origem)");
    // The global signature covers the 64 signature bytes followed by the comment without its
    // prefix, which ties the comment to this very signature. The string serves as a byte buffer
    // here, so NUL bytes in it do no harm.
    std::string signedComment(reinterpret_cast<const char*>(signature.signature.data()),
                              signature.signature.size());
    signedComment += signature.trustedComment;
    if (crypto_sign_verify_detached(signature.globalSignature.data(),
                                    reinterpret_cast<const unsigned char*>(signedComment.data()),
                                    signedComment.size(), key.key.data()) != 0)
        return makeError("a assinatura do comentário confiável não confere (comentário alterado)");
    return {};
}

// Splits the comment at blanks and tabs and wants one whole word equal to "file:" plus the name.
// For "a.run" the word "file:a.run.old" does not match, and a name that contains a blank cannot
// match at all.
bool trustedCommentNamesFile(std::string_view trustedComment, std::string_view fileName) {
    std::string wanted = "file:" + std::string(fileName);
    size_t pos = 0;
    // The "<=" allows a last, empty word; after the final word `pos` becomes size + 1 and the loop
    // ends.
    while (pos <= trustedComment.size()) {
        size_t end = trustedComment.find_first_of(" \t", pos);
        if (end == std::string_view::npos)
            end = trustedComment.size();
        if (trustedComment.substr(pos, end - pos) == wanted)
            return true;
        pos = end + 1;
    }
    return false;
}

Result<std::vector<MinisignPublicKey>> parseMinisignPublicKeys(std::string_view keyList) {
    std::vector<MinisignPublicKey> keys;
    for (const std::string& word : keyWords(keyList)) {
        auto key = parseMinisignPublicKey(word);
        // One bad key fails the whole list instead of being skipped. An empty list is no error
        // here; verifyInstallerSignature refuses it.
        if (!key.ok())
            return {{}, key.error};
        keys.push_back(key.value);
    }
    return {keys, {}};
}

Result<std::string> verifyInstallerSignature(int fd, std::string_view signatureText,
                                             std::string_view trustedKeys,
                                             std::string_view expectedFileName) {
    auto keys = parseMinisignPublicKeys(trustedKeys);
    if (!keys.ok())
        return {"", wrapError("chave pública de atualização inválida", keys.error)};
    if (keys.value.empty())
        return {"", makeError(
                        "esta versão foi compilada sem chave pública de atualização (QK_UPDATE_PUBLIC_KEY)")};
    auto signature = parseMinisignSignature(signatureText);
    if (!signature.ok())
        return {"", wrapError("arquivo de assinatura inválido", signature.error)};
    // The key that made the signature is the one its id names; the others are not tried.
    std::vector<std::string> trusted;
    // Points into keys.value, so that vector must not change while the signer is in use.
    const MinisignPublicKey* signer = nullptr;
    // Runs through all keys even after a match, because the error message below lists every
    // trusted id.
    for (const auto& key : keys.value) {
        trusted.push_back(minisignKeyIdText(key.keyId));
        if (key.keyId == signature.value.keyId)
            signer = &key;
    }
    const std::string signerId = minisignKeyIdText(signature.value.keyId);
    if (!signer)
        return {"", makeError(formatText(
                        trusted.size() == 1
                            ? "a assinatura é da chave %s, mas a chave pública do programa é %s"
                            : "a assinatura é da chave %s, mas as chaves públicas do programa são %s",
                        signerId.c_str(), joinStrings(trusted, ", ").c_str()))};
    if (Error err = verifyMinisignDescriptor(fd, signature.value, *signer))
        return {"", err};
    // Stops a valid signature made for another file from being accepted for this one.
    if (!trustedCommentNamesFile(signature.value.trustedComment, expectedFileName))
        return {"", makeError(formatText(
                        "a assinatura não é deste arquivo: o comentário confiável \"%s\" não "
                        "contém \"file:%s\"",
                        signature.value.trustedComment.c_str(), std::string(expectedFileName).c_str()))};
    return {signerId, {}};
}
