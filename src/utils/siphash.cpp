/*
 * Implements the SipHash-1-3 hasher declared in siphash.h. Bytes are packed little-endian into a
 * pending 64-bit word, and each full word is mixed into the four-lane state by one round. finish()
 * works on a copy: it pads the remainder with the length byte and runs three more rounds, so
 * hashing can continue afterwards.
 */
#include "utils/siphash.h"

#include <bit>

namespace reelkit {
namespace {

// Holds references, so round() changes whichever four words it was built on: the members in
// absorb(), local copies in finish().
struct State {
    std::uint64_t& v0;
    std::uint64_t& v1;
    std::uint64_t& v2;
    std::uint64_t& v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::absorb(std::uint64_t block) {
    v3_ ^= block;
    State{v0_, v1_, v2_, v3_}.round();
    v0_ ^= block;
}

void SipHasher13::write(std::string_view bytes) {
    for (char c : bytes) write_u8(static_cast<std::uint8_t>(c));
}

void SipHasher13::write_u8(std::uint8_t value) {
    // Packs bytes little-endian: writing 0x01 then 0x02 leaves tail_ at 0x0201.
    tail_ |= static_cast<std::uint64_t>(value) << (8 * tail_len_);
    ++total_len_;
    if (++tail_len_ == 8) {
        absorb(tail_);
        tail_ = 0;
        tail_len_ = 0;
    }
}

void SipHasher13::write_u64_le(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t SipHasher13::finish() const {
    std::uint64_t v0 = v0_;
    std::uint64_t v1 = v1_;
    std::uint64_t v2 = v2_;
    std::uint64_t v3 = v3_;
    State state{v0, v1, v2, v3};
    // The length modulo 256 goes in the top byte, above at most seven pending bytes, so the two
    // never overlap; three bytes written give 3 << 56 | tail_.
    const std::uint64_t last = ((total_len_ & 0xff) << 56) | tail_;
    v3 ^= last;
    state.round();
    v0 ^= last;
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) state.round();
    return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::string_view bytes) {
    SipHasher13 hasher;
    hasher.write(bytes);
    return hasher.finish();
}

}  // namespace reelkit
