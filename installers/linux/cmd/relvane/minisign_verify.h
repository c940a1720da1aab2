// Verification of installers signed with the standard `minisign` tool, in its prehashed form ("ED":
// Ed25519 over the BLAKE2b-512 hash of the file), with libsodium. The reading of a ".minisig" file
// follows `minisign -V -H` exactly, so that a file it accepts we accept and one it rejects we reject;
// on top of that the signed trusted comment must name the file, so that an old signed installer
// served under a newer name is refused.
#pragma once
#include "comum/error.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

struct MinisignPublicKey {
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; // "ED"; the legacy "Ed" form signs the file itself
    std::array<unsigned char, 8> keyId{};
    std::array<unsigned char, 64> signature{};
    std::string trustedComment;                      // without "trusted comment: "
    std::array<unsigned char, 64> globalSignature{}; // over signature + trusted comment
};

// The public key as minisign prints it: base64 of "Ed", the 8-byte key id and the 32-byte key.
Result<MinisignPublicKey> parseMinisignPublicKey(std::string_view base64);

// The four lines of a ".minisig" file: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> parseMinisignSignature(std::string_view text);

// The key id as minisign shows it (16 upper-case hex digits).
std::string minisignKeyIdText(const std::array<unsigned char, 8>& keyId);

// Checks the signature of the file open at `fd`, read from its start (hashed as it is read, never held
// in memory): the form, the key id, the signature of the file and the signature of the trusted comment.
Error verifyMinisignDescriptor(int fd, const MinisignSignature& signature, const MinisignPublicKey& key);

// Whether the trusted comment holds the word "file:<fileName>" (words split at blanks and tabs, as in
// minisign's own "timestamp:…\tfile:…\thashed").
bool trustedCommentNamesFile(std::string_view trustedComment, std::string_view fileName);

// A build's trusted keys: public keys as minisign prints them, separated by blanks (none at all is an
// empty list).
Result<std::vector<MinisignPublicKey>> parseMinisignPublicKeys(std::string_view keyList);

// The whole check made before a downloaded installer runs: the trusted keys (see above; an empty list
// refuses every file), the ".minisig" text, the file open at `fd`, and the name the trusted comment must
// give. Gives the id of the key that signed.
Result<std::string> verifyInstallerSignature(int fd, std::string_view signatureText,
                                             std::string_view trustedKeys, std::string_view expectedFileName);
