#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds), fed incrementally. The result
// depends only on the concatenation of the bytes written, not on how they were split.
#include <cstdint>
#include <string_view>

namespace reelkit {

class SipHasher13 {
  public:
    explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

    void write(std::string_view bytes);
    void write_u8(std::uint8_t value);
    void write_u64_le(std::uint64_t value);

    // Does not change the state: more bytes may follow and finish() be asked again.
    std::uint64_t finish() const;

  private:
    void absorb(std::uint64_t block);

    std::uint64_t v0_;
    std::uint64_t v1_;
    std::uint64_t v2_;
    std::uint64_t v3_;
    std::uint64_t tail_ = 0;  // pending bytes, little-endian, fewer than 8
    unsigned tail_len_ = 0;   // how many bytes `tail_` holds
    std::uint64_t total_len_ = 0;
};

// One-shot SipHash-1-3 of `bytes` with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace reelkit
