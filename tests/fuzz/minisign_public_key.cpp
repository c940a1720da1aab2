// The update public key, as a build setting or a file would give it: an accepted key must be exactly
// the base64 of "Ed", its id and its key, character for character.
#include "fuzz_check.h"
#include "minisign_verify.h"

#include <cstdint>
#include <cstring>
#include <sodium.h>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = parseMinisignPublicKey(text);
    if (!key.ok()) {
        FUZZ_CHECK(!key.error.message.empty(), "recusa sem mensagem");
        return 0;
    }
    unsigned char raw[2 + 8 + 32] = {'E', 'd'};
    std::memcpy(raw + 2, key.value.keyId.data(), key.value.keyId.size());
    std::memcpy(raw + 10, key.value.key.data(), key.value.key.size());
    char canonical[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(canonical, sizeof canonical, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
    FUZZ_CHECK(text == canonical, "chave aceita que não é a forma base64 do que foi lido");
    return 0;
}
