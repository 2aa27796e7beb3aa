#pragma once
// Minisign public keys and signatures, checked with libsodium's Ed25519.
//
// Public-key file: an untrusted comment line, then Base64 of "Ed" + key id (8 bytes) + public
// key (32 bytes). Signature file: an untrusted comment line; Base64 of the algorithm ("ED": the
// signed message is the BLAKE2b-512 hash of the file; "Ed": the file itself) + key id +
// signature (64 bytes); "trusted comment: " and its text; Base64 of the global signature, which
// signs the signature followed by the trusted comment's text.
//
// Both are handed over as Base64 of the whole file, the way release manifests and build settings
// carry them.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace reelkit::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

enum class SignedMessage { FileHash, WholeFile };  // "ED" and the legacy "Ed"

struct MinisignSignature {
    SignedMessage message = SignedMessage::FileHash;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits, most significant byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

Result<MinisignPublicKey> parse_public_key(std::string_view base64_of_file);
Result<MinisignSignature> parse_signature(std::string_view base64_of_file);

// BLAKE2b-512 over a file fed piece by piece, for signatures of the "ED" kind.
class FileHasher {
  public:
    FileHasher();
    void update(std::span<const std::uint8_t> piece);
    std::array<std::uint8_t, 64> finish();

  private:
    crypto_generichash_state state_;
};

// Checks the key id, the signature over `message` (the file's BLAKE2b-512 hash for FileHash, the
// whole file for WholeFile) and the global signature over the trusted comment.
Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                        std::span<const std::uint8_t> message);

}  // namespace reelkit::updater
