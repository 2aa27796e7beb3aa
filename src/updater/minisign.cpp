/*
 * Parses minisign public-key and signature files that arrive as Base64 of the whole file, and
 * checks signatures with libsodium's Ed25519. Both parsers decode the outer Base64, split the
 * result into lines and check the comment prefixes. They then decode each Base64 line into
 * fixed-size fields at fixed offsets. FileHasher accumulates the BLAKE2b-512 digest that the "ED"
 * kind signs. verify_signature checks the key id, then the signature over the caller's message,
 * then the global signature. ensure_sodium initialises libsodium once before any hashing or
 * verifying.
 */
#include "updater/minisign.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace reelkit::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    });
}

std::string_view trim(std::string_view text) {
    const auto space = " \t\r\n";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    text = trim(text);
    // An upper bound on the decoded size, since every 4 characters give at most 3 bytes, plus 3 of
    // slack; e.g. 56 characters allow 45 bytes. end must reach the end of the text, so any
    // character the decoder stops at, inner whitespace included, is refused.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// Strips one trailing '\r' per line. A final newline adds no empty line: "a\nb\n" gives two lines,
// while "a\n\nb" gives three with an empty middle one.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Callers have already checked the vector's size, so offset + N stays within it; e.g. a 42-byte
// key line yields the id from bytes 2–9 and the key from bytes 10–41.
template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes,
             std::size_t offset) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    // Stored little-endian; shown as a number.
    std::string text;
    for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
        // Room for two hex digits and the terminating zero that snprintf writes.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", *it);
        text += digits;
    }
    return text;
}

Result<MinisignPublicKey> parse_public_key(std::string_view base64_of_file) {
    const auto refuse = [](std::string why) {
        return fail("the update public key is not a minisign public key: " + why);
    };
    auto file = from_base64(base64_of_file);
    if (!file) return refuse("it is not Base64");
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    auto lines = lines_of(text);
    // Exactly two lines: a trailing newline is allowed, but any further line, even an empty one,
    // is refused.
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return refuse("it must be a comment line and a key line");
    }
    auto key = from_base64(lines[1]);
    // 42 = 2 algorithm bytes + 8 key id bytes + 32 key bytes.
    if (!key || key->size() != 42) return refuse("the key line must be Base64 of 42 bytes");
    if ((*key)[0] != 'E' || (*key)[1] != 'd') return refuse("the key is not an Ed25519 key");
    MinisignPublicKey out;
    copy_to(out.key_id, *key, 2);
    copy_to(out.key, *key, 10);
    return out;
}

Result<MinisignSignature> parse_signature(std::string_view base64_of_file) {
    const auto refuse = [](std::string why) {
        return fail("the update's signature is not a minisign signature: " + why);
    };
    auto file = from_base64(base64_of_file);
    if (!file) return refuse("it is not Base64");
    const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
    auto lines = lines_of(text);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return refuse("it must be four lines: comment, signature, trusted comment, signature");
    }
    auto signature = from_base64(lines[1]);
    // 74 = 2 algorithm bytes + 8 key id bytes + 64 signature bytes.
    if (!signature || signature->size() != 74) {
        return refuse("the signature line must be Base64 of 74 bytes");
    }
    auto global = from_base64(lines[3]);
    if (!global || global->size() != 64) {
        return refuse("the trusted comment's signature must be Base64 of 64 bytes");
    }
    MinisignSignature out;
    const char a = static_cast<char>((*signature)[0]);
    const char b = static_cast<char>((*signature)[1]);
    // Only the case of the second byte differs. The parser just records the kind, and the caller
    // must pass the matching message to verify_signature.
    if (a == 'E' && b == 'D') {
        out.message = SignedMessage::FileHash;
    } else if (a == 'E' && b == 'd') {
        out.message = SignedMessage::WholeFile;
    } else {
        return refuse("unknown signature algorithm");
    }
    copy_to(out.key_id, *signature, 2);
    copy_to(out.signature, *signature, 10);
    // The text after the prefix is kept exactly as written, because the global signature covers
    // those bytes.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    copy_to(out.global_signature, *global, 0);
    return out;
}

FileHasher::FileHasher() {
    ensure_sodium();
    // No key and the maximum output length of 64 bytes, which is the BLAKE2b-512 digest the "ED"
    // kind signs.
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void FileHasher::update(std::span<const std::uint8_t> piece) {
    crypto_generichash_update(&state_, piece.data(), piece.size());
}

std::array<std::uint8_t, 64> FileHasher::finish() {
    static_assert(crypto_generichash_BYTES_MAX == 64);
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash_final(&state_, digest.data(), digest.size());
    return digest;
}

Status verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                        std::span<const std::uint8_t> message) {
    ensure_sodium();
    // The ids are compared first so that a signature made with another key gets a message naming
    // both ids.
    if (signature.key_id != key.key_id) {
        return fail("the update is signed with key " + key_id_text(signature.key_id) +
                    ", not with the trusted key " + key_id_text(key.key_id));
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0) {
        return fail("the update's signature does not match the downloaded file");
    }
    // The signed bytes are the 64 signature bytes followed by the comment text, so changing either
    // one breaks the global signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0) {
        return fail("the trusted comment of the update's signature has been altered");
    }
    return {};
}

}  // namespace reelkit::updater
