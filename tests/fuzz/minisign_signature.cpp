// A ".minisig" file from the download server. An accepted signature has a trusted comment that is one
// line of text, and written back in the canonical four lines it reads as the same signature.
#include "fuzz_check.h"
#include "minisign_verify.h"

#include <cstdint>
#include <cstring>
#include <sodium.h>
#include <string>
#include <string_view>

namespace {

// ENCODED_LEN counts the NUL that sodium writes, so the buffer starts one char longer than the
// text: 74 bytes give 100 characters and a size of 101 before the last is dropped.
std::string base64(const unsigned char* bytes, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

// Built only from the parsed fields, so anything the parser lost or altered shows up when the
// result is parsed again. The untrusted comment is a fixed "x" because the comparison leaves it
// out.
std::string canonicalText(const MinisignSignature& s) {
    unsigned char blob[2 + 8 + 64] = {'E', static_cast<unsigned char>(s.prehashed ? 'D' : 'd')};
    // The copy lengths come from the fields, so the id must stay 8 bytes and the signature 64 to
    // fit offsets 2 and 10.
    std::memcpy(blob + 2, s.keyId.data(), s.keyId.size());
    std::memcpy(blob + 10, s.signature.data(), s.signature.size());
    return "untrusted comment: x\n" + base64(blob, sizeof blob) + "\ntrusted comment: " + s.trustedComment +
           "\n" + base64(s.globalSignature.data(), s.globalSignature.size()) + "\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto sig = parseMinisignSignature(text);
    if (!sig.ok()) {
        // Refusal is a normal outcome for arbitrary bytes; only a missing message fails.
        FUZZ_CHECK(!sig.error.message.empty(), "recusa sem mensagem");
        return 0;
    }
    const std::string& comment = sig.value.trustedComment;
    // The explicit length 3 keeps the NUL in the set, since a view made from the bare literal
    // would end before it.
    FUZZ_CHECK(comment.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
               "comentário confiável com quebra de linha ou NUL");
    (void)trustedCommentNamesFile(comment, "Quilmar-Kovant-4.6.0-Linux-x86_64.bin");

    auto again = parseMinisignSignature(canonicalText(sig.value));
    // Checked before the fields, which mean something only after a successful parse.
    FUZZ_CHECK(again.ok(), "a forma canônica de uma assinatura aceita é recusada");
    FUZZ_CHECK(again.value.prehashed == sig.value.prehashed && again.value.keyId == sig.value.keyId &&
                   again.value.signature == sig.value.signature && again.value.trustedComment == comment &&
                   again.value.globalSignature == sig.value.globalSignature,
               "a forma canônica lê outra assinatura");
    return 0;
}
